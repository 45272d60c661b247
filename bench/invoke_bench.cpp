// The cost of a client's method call, from the message object delivered by
// an in-process transport to the response object it sends back, beside the
// same call made directly in C++; the cost of describing an object of
// twenty properties; and a client's init with many small objects published,
// whose time should grow in step with their number (in whole, and its
// building and writing apart).
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "channel/orvparlonabstracttransport.h"
#include "platform/json/orvjson.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvreflect.h"
#include "publisher/orvmetaobjectpublisher.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <new>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Every heap allocation of the process is counted, so that a call's
// allocations can be reported beside its time.
namespace {
std::atomic<long long> g_allocations{0};
} // namespace

// Out of line: inlined, the compiler would see free() meet a new.
__attribute__((noinline)) void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void *operator new(std::size_t size, std::align_val_t alignment)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = std::size_t(alignment);
    if (void *p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// Keeps the last response; no text is made, as in an in-process bridge.
class InProcessTransport : public OrvParlonAbstractTransport
{
    ORV_OBJECT(InProcessTransport, OrvParlonAbstractTransport)
public:
    void sendMessage(const OrvJsonObject &message) override
    {
        if (keepMessage)
            lastMessage = message;
        if (writeText)
            textSize = OrvJsonDocument(message).toJson(OrvJsonDocument::Compact).size();
        ++sent;
    }
    bool sendsCompactText() const override { return writeText; }
    void sendCompactText(OrvByteArray text) override
    {
        textSize = text.size();
        ++sent;
    }
    void deliver(const OrvJsonObject &message) { messageReceived(message, this); }

    OrvJsonObject lastMessage;
    long long sent = 0;
    bool writeText = false;  // as a transport that sends text does
    bool keepMessage = true; // a text transport drops the message once written
    orvsizetype textSize = 0;
};

// A typical small published object, as many hosts have thousands of.
class Item : public OrvObject
{
    ORV_OBJECT(Item, OrvObject)
public:
    int value() const { return m_value; }
    void setValue(int value)
    {
        if (value == m_value)
            return;
        m_value = value;
        valueChanged(value);
    }
    void valueChanged(int value);
    void reset() { setValue(0); }

private:
    int m_value = 0;
};

// An object with twenty properties of mixed types (and the inherited
// objectName), each notifying or constant, and a slot to call.
class BenchWidget : public OrvObject
{
    ORV_OBJECT(BenchWidget, OrvObject)
public:
    BenchWidget()
    {
        for (int i = 0; i < 20; ++i)
            m_numbers[i] = i * 7;
    }

    void changed();
    void labelChanged();
    // Not inlined, so that the direct call is a real call.
    __attribute__((noinline)) int add(int a, int b);
    // Gives back what it was given: JSON in, JSON out.
    OrvJsonObject echo(const OrvJsonObject &value) { return value; }
    // Texts in and out, as standard strings and as variants.
    std::vector<std::string> echoStrings(const std::vector<std::string> &value) { return value; }
    OrvVariantList echoVariants(const OrvVariantList &value) { return value; }

    template<int I>
    int number() const
    {
        return m_numbers[I];
    }
    template<int I>
    double ratio() const
    {
        return m_numbers[I] / 8.0;
    }
    template<int I>
    OrvString label() const
    {
        return OrvString::number(m_numbers[I]) + OrvString(" widgets in the box");
    }
    template<int I>
    bool enabled() const
    {
        return m_numbers[I] % 2 == 0;
    }

private:
    int m_numbers[20];
};

} // namespace

ORV_REFLECT(InProcessTransport);

ORV_REFLECT(Item)
    .signal<&Item::valueChanged>("valueChanged", {"value"})
    .slot<&Item::reset>("reset")
    .property<&Item::value, &Item::setValue>("value")
    .notify("valueChanged");

void Item::valueChanged(int value) { orvEmit(this, &Item::valueChanged, value); }

ORV_REFLECT(BenchWidget)
    .signal<&BenchWidget::changed>("changed")
    .signal<&BenchWidget::labelChanged>("labelChanged")
    .slot<&BenchWidget::add>("add", {"a", "b"})
    .slot<&BenchWidget::echo>("echo", {"value"})
    .slot<&BenchWidget::echoStrings>({"value"})
    .slot<&BenchWidget::echoVariants>({"value"})
    .property<&BenchWidget::number<0>>("n0")
    .notify("changed")
    .property<&BenchWidget::ratio<1>>("r1")
    .notify("changed")
    .property<&BenchWidget::label<2>>("label")
    .notify("labelChanged")
    .property<&BenchWidget::enabled<3>>("e3")
    .notify("changed")
    .property<&BenchWidget::number<4>>("n4")
    .notify("changed")
    .property<&BenchWidget::ratio<5>>("r5")
    .notify("changed")
    .property<&BenchWidget::label<6>>("l6")
    .notify("labelChanged")
    .property<&BenchWidget::enabled<7>>("e7")
    .notify("changed")
    .property<&BenchWidget::number<8>>("n8")
    .notify("changed")
    .property<&BenchWidget::ratio<9>>("r9")
    .notify("changed")
    .property<&BenchWidget::label<10>>("l10")
    .notify("labelChanged")
    .property<&BenchWidget::enabled<11>>("e11")
    .notify("changed")
    .property<&BenchWidget::number<12>>("n12")
    .notify("changed")
    .property<&BenchWidget::ratio<13>>("r13")
    .notify("changed")
    .property<&BenchWidget::label<14>>("l14")
    .notify("labelChanged")
    .property<&BenchWidget::enabled<15>>("e15")
    .notify("changed")
    .property<&BenchWidget::number<16>>("n16")
    .constant()
    .property<&BenchWidget::ratio<17>>("r17")
    .constant()
    .property<&BenchWidget::label<18>>("l18")
    .constant()
    .property<&BenchWidget::enabled<19>>("e19")
    .constant();

void BenchWidget::changed() { orvEmit<&BenchWidget::changed>(this); }
void BenchWidget::labelChanged() { orvEmit<&BenchWidget::labelChanged>(this); }
int BenchWidget::add(int a, int b) { return a + b; }

namespace {

// A channel with the widget registered and one client initialised.
struct Setup
{
    Setup()
    {
        channel.connectTo(&transport);
        channel.registerObject("widget", &widget);
        transport.deliver(OrvJsonObject{{"type", 3}, {"id", 0}});
        if (transport.lastMessage.value("data").toObject().size() != 1)
            fail("init");
    }
    static void fail(const char *what)
    {
        std::fprintf(stderr, "invoke_bench: set-up failed: %s\n", what);
        std::abort();
    }
    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }

    BenchWidget widget;
    OrvParlon channel;
    InProcessTransport transport;
};

void reportAllocations(benchmark::State &state, long long before)
{
    state.counters["allocs/call"] = double(g_allocations.load() - before) / double(state.iterations());
}

void callThroughChannel(benchmark::State &state, const OrvJsonValue &method)
{
    Setup setup;
    const OrvJsonObject message{
        {"type", 6}, {"object", "widget"}, {"method", method}, {"args", OrvJsonArray{2, 3}}, {"id", 1}};
    setup.transport.deliver(message);
    if (setup.transport.lastMessage.value("data").toInt(-1) != 5)
        Setup::fail("first call");
    const long long before = g_allocations.load();
    for (auto _ : state) {
        setup.transport.deliver(message);
        benchmark::DoNotOptimize(setup.transport.lastMessage);
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
}

// A list of 100 texts taken and given back: as std::vector<std::string>,
// built and taken apart element by element, and as the variant list the
// JSON reads into directly. The first should cost at most 1.5 times the second.
void callWithTexts(benchmark::State &state, const char *method)
{
    Setup setup;
    OrvJsonArray texts;
    for (int i = 0; i < 100; ++i)
        texts.append(OrvString("item number ") + OrvString::number(i));
    const OrvJsonObject message{
        {"type", 6}, {"object", "widget"}, {"method", method}, {"args", OrvJsonArray{texts}}, {"id", 1}};
    setup.transport.deliver(message);
    if (setup.transport.lastMessage.value("data") != OrvJsonValue(texts))
        Setup::fail(method);
    const long long before = g_allocations.load();
    for (auto _ : state) {
        setup.transport.deliver(message);
        benchmark::DoNotOptimize(setup.transport.lastMessage);
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
}

void BM_InvokeStdStringVectorThroughChannel(benchmark::State &state) { callWithTexts(state, "echoStrings"); }
BENCHMARK(BM_InvokeStdStringVectorThroughChannel);
void BM_InvokeVariantListOfTextsThroughChannel(benchmark::State &state) { callWithTexts(state, "echoVariants"); }
BENCHMARK(BM_InvokeVariantListOfTextsThroughChannel);

// The channel's part of a call only: the request arrives as a JSON object and
// the answer leaves as one, so the socket, the framing and the JSON text both
// ways are left out (websocket_bench and peerbench measure those). The label
// says so in every run's output.
void BM_InvokeByNameThroughChannel(benchmark::State &state)
{
    callThroughChannel(state, "add");
    state.SetLabel("channel only: no socket, no frames, no JSON text");
}
BENCHMARK(BM_InvokeByNameThroughChannel);

void BM_InvokeByIndexThroughChannel(benchmark::State &state)
{
    callThroughChannel(state, BenchWidget::staticMetaObject().indexOfMethod("add(int,int)"));
}
BENCHMARK(BM_InvokeByIndexThroughChannel);

// A JSON object argument handed to a JSON-typed parameter, and the JSON
// result: beyond the call itself, nothing should be allocated for them.
void BM_InvokeJsonObjectThroughChannel(benchmark::State &state)
{
    Setup setup;
    const OrvJsonObject argument{{"x", 1.5}, {"y", -2}, {"label", "a label longer than fits inline"}};
    const OrvJsonObject message{
        {"type", 6}, {"object", "widget"}, {"method", "echo"}, {"args", OrvJsonArray{argument}}, {"id", 1}};
    setup.transport.deliver(message);
    if (setup.transport.lastMessage.value("data") != OrvJsonValue(argument))
        Setup::fail("first JSON call");
    const long long before = g_allocations.load();
    for (auto _ : state) {
        setup.transport.deliver(message);
        benchmark::DoNotOptimize(setup.transport.lastMessage);
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeJsonObjectThroughChannel);

// The publisher's part alone: resolution, conversion and the call, no dispatch or response.
void BM_InvokeByNamePublisherOnly(benchmark::State &state)
{
    Setup setup;
    const OrvByteArray name("add");
    const OrvJsonArray args{2, 3};
    const long long before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.publisher().invokeMethod(&setup.widget, name, args));
    reportAllocations(state, before);
}
BENCHMARK(BM_InvokeByNamePublisherOnly);

void BM_DirectCall(benchmark::State &state)
{
    BenchWidget widget;
    int a = 2;
    int b = 3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(widget.add(a, b));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectCall);

void BM_ClassInfoForObject20Properties(benchmark::State &state)
{
    Setup setup;
    if (setup.publisher().classInfoForObject(&setup.widget, nullptr).value("properties").toArray().size() != 21)
        Setup::fail("description");
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.publisher().classInfoForObject(&setup.widget, nullptr));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassInfoForObject20Properties);

// N small objects registered and one client initialised; the first answer
// is checked, later ones are dropped once sent.
struct ManyItems
{
    // `initialized`: the first init is made (and checked) here.
    explicit ManyItems(int count, bool initialized = true) : count(count)
    {
        channel.connectTo(&transport);
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_unique<Item>());
            channel.registerObject(OrvString("item" + std::to_string(i)), items.back().get());
        }
        if (initialized)
            check();
    }
    // An init answered as an object, checked; later answers are dropped once sent.
    void check()
    {
        const bool text = transport.writeText;
        transport.writeText = false;
        transport.keepMessage = true;
        transport.deliver(init);
        if (transport.lastMessage.value("data").toObject().size() != count)
            Setup::fail("init of many objects");
        // Holding the previous answer while the next is built doubles the live heap,
        // which no text transport does.
        transport.keepMessage = false;
        transport.lastMessage = OrvJsonObject();
        transport.writeText = text;
    }
    OrvMetaObjectPublisher &publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }

    const OrvJsonObject init{{"type", 3}, {"id", 0}};
    const int count;
    std::vector<std::unique_ptr<Item>> items;
    OrvParlon channel;
    InProcessTransport transport;
};

// One client's init with N small objects registered, the answer written
// as text. Compare the times at 1,000 and 10,000 objects.
void BM_InitSmallObjects(benchmark::State &state)
{
    const int count = int(state.range(0));
    ManyItems many(count, false);
    many.transport.writeText = true;
    // The first init of these objects apart, as text: it sets up their
    // tracking, and a client's first visit pays it. Compare "first ms" with
    // the time of a later one.
    many.transport.keepMessage = false;
    // CPU time apart from the wall time: on a busy machine it is the steadier.
    const auto threadCpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    const long long firstAllocations = g_allocations.load();
    const double firstCpuStart = threadCpuMs();
    const auto firstStart = std::chrono::steady_clock::now();
    many.transport.deliver(many.init);
    const std::chrono::duration<double, std::milli> first = std::chrono::steady_clock::now() - firstStart;
    state.counters["first ms"] = first.count();
    state.counters["first cpu ms"] = threadCpuMs() - firstCpuStart;
    state.counters["first allocs/object"] = double(g_allocations.load() - firstAllocations) / count;
    many.check();
    const long long before = g_allocations.load();
    const double cpuStart = threadCpuMs();
    for (auto _ : state) {
        many.transport.deliver(many.init);
        benchmark::DoNotOptimize(many.transport.textSize);
    }
    state.counters["cpu ms"] = (threadCpuMs() - cpuStart) / double(state.iterations());
    state.counters["allocs/object"] = double(g_allocations.load() - before) / double(state.iterations()) / count;
    state.counters["objects/s"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["KiB"] = double(many.transport.textSize) / 1024;
}
BENCHMARK(BM_InitSmallObjects)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Registering N small objects, each made, named and registered in turn as a
// host does (so the heap grows as it does there). Compare the time per
// object at 10,000 and 200,000: it should not grow with N.
void BM_RegisterSmallObjects(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        OrvParlon channel;
        std::vector<std::unique_ptr<Item>> items;
        items.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_unique<Item>());
            const OrvString id("item" + std::to_string(i));
            items.back()->setObjectName(id);
            channel.registerObject(id, items.back().get());
        }
        state.PauseTiming();
        items.clear();
        state.ResumeTiming();
    }
    state.counters["per object"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RegisterSmallObjects)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The two halves of the above: building the answer (then dropping it), and
// writing one answer again and again.
void BM_InitBuildSmallObjects(benchmark::State &state)
{
    ManyItems many(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(many.publisher().initializeClient(&many.transport));
}
BENCHMARK(BM_InitBuildSmallObjects)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InitWriteSmallObjects(benchmark::State &state)
{
    ManyItems many(int(state.range(0)));
    const OrvJsonObject answer = many.publisher().initializeClient(&many.transport);
    for (auto _ : state)
        benchmark::DoNotOptimize(OrvJsonDocument(answer).toJson(OrvJsonDocument::Compact));
}
BENCHMARK(BM_InitWriteSmallObjects)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

ORV_BENCHMARK_MAIN()
