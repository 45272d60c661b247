// JSON parsing and writing: a typical call message and a large init
// response, ours beside simdjson's DOM parser on the same bytes.
#include "platform/json/orvjson.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <string>

#ifdef ORV_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// Input 0 of the benchmarks. BM_OrvParseAndRead also depends on its members: it reads type, id,
// object, method and args by name.
const std::string kInvokeMessage = R"({"type":6,"object":"counter","method":"add","args":[2,3],"id":17})";

// An init response shaped like the real thing: one description per
// published object, each with signals, methods, properties and enums.
std::string buildInitResponse()
{
    // Per object this gives 4 signals, 30 methods, 20 properties and 3 enums, so the 50 objects
    // hold 200 signals, 1500 methods and 1000 properties. The content depends on loop counters
    // alone, so runs parse the same text.
    OrvJsonObject data;
    for (int o = 0; o < 50; ++o) {
        OrvJsonArray signals;
        // The second element is an index: signals take 5 to 8 and the methods below continue from
        // 9 to 38, so the two ranges don't overlap.
        for (int s = 0; s < 4; ++s)
            signals.append(OrvJsonArray{"valueReported" + std::to_string(s) + "(int,OrvString)", 5 + s});
        OrvJsonArray methods;
        for (int m = 0; m < 30; ++m)
            methods.append(OrvJsonArray{"computeSomething" + std::to_string(m) + "(int,OrvString,double)", 9 + m});
        OrvJsonArray properties;
        for (int p = 0; p < 20; ++p) {
            OrvJsonValue value;
            // With 20 properties each of the five value kinds comes up four times per object, so
            // numbers, text, booleans and nested arrays are all parsed and written.
            switch (p % 5) {
            case 0:
                value = p * 37 + o;
                break;
            case 1:
                // Dividing by 3.0 gives fractions without a short decimal form: p = 1 and o = 1
                // make 0.58333..., which costs more digits than a value such as 0.25.
                value = 0.25 * p + o / 3.0;
                break;
            case 2:
                value = "the current text of property number " + std::to_string(p) + ", a sentence or so long";
                break;
            case 3:
                // Here p is 3, 8, 13 or 18, which gives false, true, false, true.
                value = p % 2 == 0;
                break;
            case 4: {
                // Twelve small objects add a further level of nesting. The y values go negative
                // too: object 0 runs from 0 down to -11.
                OrvJsonArray items;
                for (int i = 0; i < 12; ++i)
                    items.append(OrvJsonObject{{"x", i * 1.5}, {"y", o - i}, {"label", "item " + std::to_string(i)}});
                value = items;
                break;
            }
            }
            properties.append(OrvJsonArray{p, "propertyName" + std::to_string(p), OrvJsonArray{1, 40 + p}, value});
        }
        OrvJsonObject enums{
            {"Mode", OrvJsonObject{{"Idle", 0}, {"Running", 1}, {"Stopped", 2}}},
            {"Flag", OrvJsonObject{{"None", 0}, {"First", 1}, {"Second", 2}, {"Third", 4}}},
            {"Direction", OrvJsonObject{{"LeftToRight", 0}, {"RightToLeft", 1}}},
        };
        // The number in the key keeps the 50 names distinct, so no insert replaces an earlier
        // object.
        data.insert(
            OrvString("publishedObject" + std::to_string(o)),
            OrvJsonObject{{"signals", signals}, {"methods", methods}, {"properties", properties}, {"enums", enums}});
    }
    const OrvJsonObject response{{"type", 10}, {"id", 1}, {"data", data}};
    return OrvJsonDocument(response).toJson(OrvJsonDocument::Compact).toStdString();
}

// Built on the first call and kept until the program ends, so the references the benchmarks hold
// stay valid. They fetch the text before their timed loops, which keeps the building out of the
// measurement.
const std::string &initResponse()
{
    static const std::string text = buildInitResponse();
    return text;
}

// The index comes from the benchmark's Arg: 0 is the short message, any other value the init
// response. Both branches are const strings, so the result is a reference and nothing is copied.
const std::string &input(int which) { return which == 0 ? kInvokeMessage : initResponse(); }

// Call this after the timed loop, when the iteration count is final, and only from benchmarks
// registered with an Arg, because it reads range(0). The rate counts bytes of the input text for
// the serializers as well, so compact and indented output are measured against the same size.
void setLabel(benchmark::State &state, const std::string &text)
{
    state.SetBytesProcessed(orvint64(state.iterations()) * orvint64(text.size()));
    state.SetLabel(state.range(0) == 0 ? "invokeMethod message"
                                       : "init response, " + std::to_string(text.size() / 1024) + " KiB");
}

void BM_OrvParse(benchmark::State &state)
{
    const std::string &text = input(int(state.range(0)));
    for (auto _ : state) {
        // The document is destroyed at the end of each pass, so the time covers releasing the tree
        // as well as building it.
        OrvJsonDocument document = OrvJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(document);
    }
    setLabel(state, text);
}
BENCHMARK(BM_OrvParse)->Arg(0)->Arg(1);

void BM_OrvSerializeCompact(benchmark::State &state)
{
    const std::string &text = input(int(state.range(0)));
    // Parsed once ahead of the loop, so that the loop times writing alone.
    const OrvJsonDocument document = OrvJsonDocument::fromJson(text);
    for (auto _ : state) {
        OrvByteArray out = document.toJson(OrvJsonDocument::Compact);
        benchmark::DoNotOptimize(out);
    }
    setLabel(state, text);
}
BENCHMARK(BM_OrvSerializeCompact)->Arg(0)->Arg(1);

void BM_OrvSerializeIndented(benchmark::State &state)
{
    const std::string &text = input(int(state.range(0)));
    const OrvJsonDocument document = OrvJsonDocument::fromJson(text);
    for (auto _ : state) {
        OrvByteArray out = document.toJson(OrvJsonDocument::Indented);
        benchmark::DoNotOptimize(out);
    }
    setLabel(state, text);
}
BENCHMARK(BM_OrvSerializeIndented)->Arg(0)->Arg(1);

// What a transport does with each incoming message: parse it and read the
// members the dispatcher looks at.
void BM_OrvParseAndRead(benchmark::State &state)
{
    const std::string &text = kInvokeMessage;
    for (auto _ : state) {
        const OrvJsonObject message = OrvJsonDocument::fromJson(text).object();
        // The values read go into one sum that is handed to DoNotOptimize, so the compiler can't
        // drop a lookup. For this message it is 6 + 17 for the numbers, 7 + 3 for the name lengths
        // and 2 + 3 for the arguments: 38.
        int sum = message["type"].toInt(-1) + message["id"].toInt(-1);
        sum += int(message["object"].toStringView().size() + message["method"].toStringView().size());
        for (const OrvJsonValue &arg : message["args"].toArray())
            sum += arg.toInt();
        benchmark::DoNotOptimize(sum);
    }
    // Set directly rather than through setLabel, which would ask for an Arg this benchmark doesn't
    // have.
    state.SetBytesProcessed(orvint64(state.iterations()) * orvint64(text.size()));
}
BENCHMARK(BM_OrvParseAndRead);

#ifdef ORV_HAVE_SIMDJSON

// simdjson wants padded input; the padding is prepared outside the loop, in
// its favour.
void BM_SimdjsonParse(benchmark::State &state)
{
    const std::string &text = input(int(state.range(0)));
    const simdjson::padded_string padded(text);
    // Reused across iterations, so its buffers are allocated once and then recycled. The parsed
    // element points into the parser and is valid only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        const auto error = parser.parse(padded).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
    }
    setLabel(state, text);
}
BENCHMARK(BM_SimdjsonParse)->Arg(0)->Arg(1);

// A fresh parser each time, as a transport without per-connection state would do.
void BM_SimdjsonParseFreshParser(benchmark::State &state)
{
    const std::string &text = input(int(state.range(0)));
    for (auto _ : state) {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        // The plain string goes in here, so any padding simdjson needs is paid for inside the
        // loop, along with the new parser's allocations.
        const auto error = parser.parse(text).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
    }
    setLabel(state, text);
}
BENCHMARK(BM_SimdjsonParseFreshParser)->Arg(0)->Arg(1);

void BM_SimdjsonMinify(benchmark::State &state)
{
    const std::string &text = input(int(state.range(0)));
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    // The root refers to memory owned by the parser, which therefore has to outlive the loop.
    // Parsing happens once, and only the writing is timed.
    const simdjson::dom::element root = parser.parse(padded);
    for (auto _ : state) {
        std::string out = simdjson::minify(root);
        benchmark::DoNotOptimize(out);
    }
    setLabel(state, text);
}
BENCHMARK(BM_SimdjsonMinify)->Arg(0)->Arg(1);

#endif

} // namespace

ORV_BENCHMARK_MAIN()
