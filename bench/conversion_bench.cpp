// The cost of converting one nested argument of a fixed size (8000 numbers,
// about 48 KB of JSON) spread over 1, 10, 100 or 500 levels of arrays: time
// per conversion, and the peak of heap memory in use during one, beyond what
// was in use before (counter "peak_bytes"). Both should not grow with depth.
//   conversion_bench --benchmark_counters_tabular=true
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "platform/json/orvjson.h"
#include "platform/values/orvmetatype.h"
#include "publisher/orvmetaobjectpublisher.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string>

// Live heap bytes and their peak, counted by the global allocation functions.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;
} // namespace

void *operator new(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    liveBytes += malloc_usable_size(p);
    if (liveBytes > peakBytes)
        peakBytes = liveBytes;
    return p;
}
void operator delete(void *p) noexcept
{
    if (p)
        liveBytes -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
// The other unaligned forms, so that every one pairs with the ones above.
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { operator delete(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { operator delete(p); }

namespace {

constexpr int elements = 8000;

OrvJsonValue nestedArgument(int depth)
{
    const int perLevel = elements / depth;
    std::string text;
    for (int level = 0; level < depth; ++level) {
        text += '[';
        for (int i = 0; i < perLevel; ++i)
            text += "12345,";
    }
    text += '0';
    text.append(std::size_t(depth), ']');
    return OrvJsonDocument::fromJson(text).array();
}

void convert(benchmark::State &state, int targetType)
{
    OrvParlon channel;
    OrvMetaObjectPublisher *publisher = OrvParlonPrivate::get(&channel)->publisher;
    const OrvJsonValue argument = nestedArgument(int(state.range(0)));
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes;
        peakBytes = liveBytes;
        OrvVariant value = publisher->toVariant(argument, targetType);
        benchmark::DoNotOptimize(value);
        peak = peakBytes - before;
    }
    state.counters["peak_bytes"] = double(peak);
}

// An OrvVariant parameter: converted and searched for object references.
void BM_NestedArgumentToVariant(benchmark::State &state) { convert(state, OrvMetaType::Variant); }
// A variant-list parameter: the same, without the trial conversion.
void BM_NestedArgumentToList(benchmark::State &state) { convert(state, OrvMetaType::VariantList); }

BENCHMARK(BM_NestedArgumentToVariant)->Arg(1)->Arg(10)->Arg(100)->Arg(500);
BENCHMARK(BM_NestedArgumentToList)->Arg(1)->Arg(10)->Arg(100)->Arg(500);

} // namespace

ORV_BENCHMARK_MAIN()
