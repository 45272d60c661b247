// Signal emission and reflected invocation, each beside a plain virtual call.
//
// Compare: BM_VirtualCall (the floor) with BM_Emit* (an emission reaching one
// direct receiver, or none) and BM_Invoke* (a call through the reflection
// tables by method index, with and without type checks). BM_Queued* post to
// the receiver's thread (the calling one) and run the loop once: the cost of
// a queued call, its copies and the trip through the event loop.
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

namespace {

// The interface through which the baseline call is dispatched.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void take(int value) = 0;
};

// The class is final, so a call on the concrete type could be bound at compile time. The benchmark
// therefore goes through a Sink pointer.
class CountingSink final : public Sink
{
public:
    // Out of line, so that the baseline is a real call and not inlined away.
    __attribute__((noinline)) void take(int value) override { total += value; }
    long total = 0;
};

// Serves as sender, receiver and target of reflected calls, so the benchmarks differ in how a call
// travels and not in the class involved. A signal here is an ordinary member function whose body
// passes its own member pointer to orvEmit.
class Emitter : public OrvObject
{
    ORV_OBJECT(Emitter, OrvObject)
public:
    void valueChanged(int value) { orvEmit(this, &Emitter::valueChanged, value); }
    // The signal is a template argument here and thus known at compile time, while valueChanged
    // passes it as a function argument. Having a signal for each form lets the two be timed side
    // by side.
    void indexedValueChanged(int value) { orvEmit<&Emitter::indexedValueChanged>(this, value); }
    void unconnected(int value) { orvEmit(this, &Emitter::unconnected, value); }
    void take(int value) { total += value; }
    int add(int a, int b) { return a + b; }
    long total = 0;
};

} // namespace

// The names given here, together with the parameter types, form the signatures the benchmarks look
// up as strings, such as "add(int,int)" and "take(int)". Renaming an entry means changing those
// strings as well.
ORV_REFLECT(Emitter)
    .signal<&Emitter::valueChanged>("valueChanged", {"value"})
    .signal<&Emitter::indexedValueChanged>("indexedValueChanged", {"value"})
    .signal<&Emitter::unconnected>("unconnected", {"value"})
    .slot<&Emitter::take>("take", {"value"})
    .slot<&Emitter::add>("add", {"a", "b"});

namespace {

void BM_VirtualCall(benchmark::State &state)
{
    CountingSink concrete;
    Sink *sink = &concrete;
    // Hides the pointer's origin from the compiler, which could otherwise work out the concrete
    // type and skip the virtual dispatch.
    benchmark::DoNotOptimize(sink);
    int i = 0;
    for (auto _ : state) {
        sink->take(++i);
        // Makes the compiler treat total as observed after each call, so the additions can't be
        // merged or postponed.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(concrete.total);
}
BENCHMARK(BM_VirtualCall);

void BM_EmitNoConnections(benchmark::State &state)
{
    Emitter emitter;
    int i = 0;
    for (auto _ : state)
        emitter.unconnected(++i);
}
BENCHMARK(BM_EmitNoConnections);

void BM_EmitUnconnectedSignalOfConnectedSender(benchmark::State &state)
{
    Emitter emitter;
    Emitter receiver;
    // This connection is for valueChanged, whereas the loop emits unconnected, so take never runs.
    // Set against BM_EmitNoConnections, the result shows what an unrelated connection on the
    // sender costs.
    OrvObject::connect(&emitter, &Emitter::valueChanged, &receiver, &Emitter::take, Orv::DirectConnection);
    int i = 0;
    for (auto _ : state)
        emitter.unconnected(++i);
}
BENCHMARK(BM_EmitUnconnectedSignalOfConnectedSender);

void BM_EmitToMemberSlot(benchmark::State &state)
{
    Emitter emitter;
    Emitter receiver;
    // A direct connection runs take inside the emission, so the total is complete when the loop
    // ends: three iterations give 1 + 2 + 3 = 6.
    OrvObject::connect(&emitter, &Emitter::valueChanged, &receiver, &Emitter::take, Orv::DirectConnection);
    int i = 0;
    for (auto _ : state)
        emitter.valueChanged(++i);
    benchmark::DoNotOptimize(receiver.total);
}
BENCHMARK(BM_EmitToMemberSlot);

void BM_EmitIndexedFormToMemberSlot(benchmark::State &state)
{
    Emitter emitter;
    Emitter receiver;
    // Same setup as BM_EmitToMemberSlot apart from the signal, so a difference between the two
    // comes from the form of orvEmit.
    OrvObject::connect(&emitter, &Emitter::indexedValueChanged, &receiver, &Emitter::take, Orv::DirectConnection);
    int i = 0;
    for (auto _ : state)
        emitter.indexedValueChanged(++i);
    benchmark::DoNotOptimize(receiver.total);
}
BENCHMARK(BM_EmitIndexedFormToMemberSlot);

void BM_EmitAutoToSignatureSlot(benchmark::State &state)
{
    Emitter emitter;
    Emitter receiver;
    // Signal and slot are named by signature, and the connection type is left to connect's
    // default. Connecting takes place before the loop, so its cost isn't in the result.
    OrvObject::connect(&emitter, "valueChanged(int)", &receiver, "take(int)");
    int i = 0;
    for (auto _ : state)
        emitter.valueChanged(++i);
    benchmark::DoNotOptimize(receiver.total);
}
BENCHMARK(BM_EmitAutoToSignatureSlot);

void BM_EmitToFunctor(benchmark::State &state)
{
    Emitter emitter;
    long total = 0;
    // The emitter is also the context object here, so no second object is needed. The lambda keeps
    // a reference to the local total, which must therefore exist for as long as the signal is
    // emitted.
    OrvObject::connect(
        &emitter, &Emitter::valueChanged, &emitter, [&total](int v) { total += v; }, Orv::DirectConnection);
    int i = 0;
    for (auto _ : state)
        emitter.valueChanged(++i);
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_EmitToFunctor);

void BM_InvokeByIndexChecked(benchmark::State &state)
{
    Emitter object;
    // The lookup by signature is done once, outside the loop. The string has to match the
    // reflected slot, because the index goes straight into method().
    const OrvMetaMethod add = object.metaObject()->method(object.metaObject()->indexOfMethod("add(int,int)"));
    const OrvMetaType intType{int(OrvMetaType::Int)};
    const OrvMetaType types[] = {intType, intType, intType};
    const char *names[] = {"int", "int", "int"};
    int result = 0, a = 1, b = 2;
    // Slot 0 receives the return value and the parameters follow, so the count passed to invoke is
    // 3 for a method with two parameters. Names and types use the same order. With a = 1 and b =
    // 2, result becomes 3.
    void *arguments[] = {&result, &a, &b};
    for (auto _ : state) {
        add.invoke(&object, Orv::DirectConnection, 3, arguments, names, types);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_InvokeByIndexChecked);

void BM_InvokeByIndexAuto(benchmark::State &state)
{
    Emitter object;
    const OrvMetaMethod add = object.metaObject()->method(object.metaObject()->indexOfMethod("add(int,int)"));
    const OrvMetaType intType{int(OrvMetaType::Int)};
    const OrvMetaType types[] = {intType, intType, intType};
    int result = 0, a = 1, b = 2;
    void *arguments[] = {&result, &a, &b};
    for (auto _ : state) {
        // Differs from the checked variant in two ways: no type names are passed, and the
        // connection type is automatic instead of direct.
        add.invoke(&object, Orv::AutoConnection, 3, arguments, nullptr, types);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_InvokeByIndexAuto);

void BM_Metacall(benchmark::State &state)
{
    Emitter object;
    const int index = object.metaObject()->indexOfMethod("add(int,int)");
    int result = 0, a = 1, b = 2;
    void *arguments[] = {&result, &a, &b};
    OrvObject *base = &object;
    for (auto _ : state) {
        // Neither a count nor types go along with this call, so the caller must make sure that the
        // index belongs to this object's class and that the array has the layout of add: result
        // first, then both operands.
        base->orv_metacall(OrvMetaObject::InvokeMetaMethod, index, arguments);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Metacall);

void BM_InvokeConvenienceForm(benchmark::State &state)
{
    Emitter object;
    const OrvMetaMethod add = object.metaObject()->method(object.metaObject()->indexOfMethod("add(int,int)"));
    for (auto _ : state) {
        // The argument variants and the returned one are created and destroyed in each pass, so
        // their cost is part of the time, unlike the raw pointer arrays above, which are set up
        // once.
        OrvVariant sum = add.invoke(&object, {OrvVariant(1), OrvVariant(2)});
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_InvokeConvenienceForm);

} // namespace

namespace {

void BM_QueuedEmitToMemberSlot(benchmark::State &state)
{
    Emitter sender, receiver;
    OrvObject::connect(&sender, &Emitter::valueChanged, &receiver, &Emitter::take, Orv::QueuedConnection);
    OrvThread *thread = OrvThread::currentThread();
    int i = 0;
    for (auto _ : state) {
        sender.valueChanged(++i);
        // The emission merely queues the call; take runs when this thread processes its events.
        // Doing so after each emission keeps the queue from growing over the run.
        thread->processEvents();
    }
    benchmark::DoNotOptimize(receiver.total);
}
BENCHMARK(BM_QueuedEmitToMemberSlot);

void BM_QueuedInvokeMethodInContext(benchmark::State &state)
{
    Emitter context;
    OrvThread *thread = OrvThread::currentThread();
    long total = 0;
    for (auto _ : state) {
        // No signal or connection is involved, just a functor posted for the context object. It
        // refers to the local total, so it has to run before the function returns; processEvents
        // in the same pass sees to that.
        OrvMetaObject::invokeMethod(
            &context, [&total] { ++total; }, Orv::QueuedConnection);
        thread->processEvents();
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_QueuedInvokeMethodInContext);

} // namespace

ORV_BENCHMARK_MAIN()
