// The WebSocket frame reader alone, without a socket: client frames fed as
// a session's socket reads would bring them (up to the reader's room at a
// time), every event taken. Small JSON calls, large texts, text that is
// mostly not ASCII, and many small frames in fragments with pings between.
//
//   build/bench/frames_bench [--benchmark_repetitions=5]
#include "transports/websocket/orvwebsocketframes_p.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A masked client frame.
std::string frame(std::uint8_t first, const std::string &payload)
{
    // The first byte of a frame carries the final bit and the opcode: 0x81 gives final and opcode
    // 1 (text), 0x01 the same text opcode with more fragments to follow.
    OrvWebSocketFrames::Header header;
    header.final = (first & 0x80) != 0;
    header.opcode = first & 0x0f;
    header.masked = true;
    header.payloadSize = payload.size();
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::memcpy(header.maskKey, key, 4);
    unsigned char bytes[OrvWebSocketFrames::longestHeader];
    const std::size_t size = OrvWebSocketFrames::writeHeader(header, bytes);
    std::string out(reinterpret_cast<const char *>(bytes), size);
    out += payload;
    // Only the payload is masked, in place behind the header, with the key the header carries; the
    // reader needs the two to agree to get the text back.
    OrvWebSocketFrames::mask(out.data() + size, payload.size(), key);
    return out;
}

// The values double as the benchmark's argument, so their order decides which number stands for
// which input in the results.
enum Input { SmallCalls, LargeTexts, MostlyNotAscii, Fragments };

std::string input(Input kind)
{
    std::string out;
    switch (kind) {
    case SmallCalls:
        for (int i = 0; i < 1000; ++i)
            out += frame(0x81, R"({"type":6,"object":"calculator","method":"add","args":[)" + std::to_string(i)
                                   + R"(,3],"id":)" + std::to_string(i) + "}");
        break;
    case LargeTexts:
        for (int i = 0; i < 50; ++i)
            out += frame(0x81, "{\"a\":\"" + std::string(16000, 'x') + "\"}");
        break;
    case MostlyNotAscii: {
        std::string text = "{\"a\":\"";
        for (int i = 0; i < 3000; ++i)
            text += "h\xc3\xa9llo \xe2\x82\xac ";
        // 11 bytes, 5 of them outside ASCII (a two-byte and a three-byte character), so each text
        // is 33008 bytes with its JSON around it.
        text += "\"}";
        for (int i = 0; i < 20; ++i)
            out += frame(0x81, text);
        break;
    }
    case Fragments:
        // One message such as {"n":7} in three fragments: text, continuation, final continuation.
        // The ping (0x89) sits between them, as control frames may.
        for (int i = 0; i < 250; ++i)
            out += frame(0x01, "{\"n\":") + frame(0x89, "p") + frame(0x00, std::to_string(i)) + frame(0x80, "}");
        break;
    }
    return out;
}

void BM_ReadFrames(benchmark::State &state)
{
    // Built before the timed loop, so framing and masking are not measured.
    const std::string bytes = input(Input(state.range(0)));
    // One reader serves every iteration: the input ends on a whole frame, so the next pass starts
    // at a frame boundary.
    OrvWebSocketFrameReader reader(1 << 20);
    std::size_t events = 0;
    for (auto _ : state) {
        std::size_t fed = 0;
        while (fed < bytes.size()) {
            std::size_t room = 0;
            char *const at = reader.space(room);
            const std::size_t n = std::min(room, bytes.size() - fed);
            std::memcpy(at, bytes.data() + fed, n);
            reader.commit(n);
            fed += n;
            // One commit can complete several frames or none, so events are taken until the reader
            // asks for more bytes.
            for (auto event = reader.next(); event.kind != OrvWebSocketFrameReader::Event::NeedMore;
                 event = reader.next()) {
                if (event.kind == OrvWebSocketFrameReader::Event::Fail)
                    state.SkipWithError("a frame was refused");
                benchmark::DoNotOptimize(event.payload.data());
                ++events;
            }
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
    // Events add up over all iterations; kIsRate divides them by the elapsed time.
    state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ReadFrames)->ArgName("input")->Arg(SmallCalls)->Arg(LargeTexts)->Arg(MostlyNotAscii)->Arg(Fragments);
BENCHMARK_MAIN();
