// The frame codec: headers, masking, close codes, the UTF-8 check, and the
// frame reader of a session (see orvwebsocketframes_p.h).
#include "transports/websocket/orvwebsocketframes_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvutf8_p.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

// What a read into space() takes at least: a burst of small messages arrives
// in one read and is handled in one turn of the loop.
constexpr std::size_t inputChunk = 16 * 1024;
// The smallest buffer a partial frame is kept in.
constexpr std::size_t minimumInputCapacity = 256;

// The length of the sequence that `lead` begins, if it can begin one.
int sequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether a malformed `sequence` at p is a good beginning that `end` cuts.
bool isCut(const char *p, const char *end, const OrvUtf8::Sequence &sequence)
{
    return sequenceLength(static_cast<unsigned char>(*p)) != 0 && sequence.length == end - p;
}

} // namespace

namespace OrvWebSocketFrames {

std::size_t writeHeader(const Header &header, unsigned char (&out)[longestHeader])
{
    out[0] = std::uint8_t((header.final ? 0x80 : 0) | (header.reserved & 0x70) | (header.opcode & 0x0f));
    const std::uint8_t maskBit = header.masked ? 0x80 : 0;
    const std::uint64_t size = header.payloadSize;
    std::size_t headerSize;
    if (size < 126) {
        out[1] = std::uint8_t(maskBit | size);
        headerSize = 2;
    } else if (size <= 0xffff) {
        out[1] = maskBit | 126;
        out[2] = std::uint8_t(size >> 8);
        out[3] = std::uint8_t(size);
        headerSize = 4;
    } else {
        out[1] = maskBit | 127;
        for (int i = 0; i < 8; ++i)
            out[2 + i] = std::uint8_t(size >> (56 - 8 * i));
        headerSize = 10;
    }
    if (header.masked) {
        std::memcpy(out + headerSize, header.maskKey, 4);
        headerSize += 4;
    }
    return headerSize;
}

std::size_t writeServerHeader(std::uint8_t opcode, std::size_t payloadSize, unsigned char (&out)[longestHeader])
{
    out[0] = std::uint8_t(0x80 | opcode);
    if (payloadSize < 126) {
        out[1] = std::uint8_t(payloadSize);
        return 2;
    }
    if (payloadSize <= 0xffff) {
        out[1] = 126;
        out[2] = std::uint8_t(payloadSize >> 8);
        out[3] = std::uint8_t(payloadSize);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i)
        out[2 + i] = std::uint8_t(std::uint64_t(payloadSize) >> (56 - 8 * i));
    return 10;
}

bool isValidCloseCode(std::uint16_t code)
{
    // 1004 is reserved, 1005 and 1006 only stand for the lack of a close
    // frame, 1014 to 2999 are reserved for the protocol.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || code >= 3000;
}

bool Utf8Validator::writeRest(const char *data, std::size_t size)
{
    const char *p = data;
    const char *const end = data + size;
    if (pendingSize > 0) {
        // The sequence the last piece cut, completed from this one.
        char joined[4];
        std::memcpy(joined, pending, std::size_t(pendingSize));
        int joinedSize = pendingSize;
        const int needed = sequenceLength(static_cast<unsigned char>(joined[0]));
        while (joinedSize < needed && p < end)
            joined[joinedSize++] = *p++;
        const OrvUtf8::Sequence sequence = OrvUtf8::decode(joined, joined + joinedSize);
        if (!sequence.wellFormed) {
            if (!isCut(joined, joined + joinedSize, sequence))
                return false;
            std::memcpy(pending, joined, std::size_t(joinedSize));
            pendingSize = joinedSize;
            return true;
        }
        pendingSize = 0;
    }
    const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    while (p < end) {
        // Text is mostly ASCII: sixteen bytes at a time while it is.
        while (end - p >= 16) {
            std::uint64_t words[2];
            std::memcpy(words, p, 16);
            if (((words[0] | words[1]) & 0x8080808080808080ull) != 0)
                break;
            p += 16;
        }
        if (p == end)
            break;
        const auto lead = static_cast<unsigned char>(*p);
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // The common whole sequences of two and three bytes (but those that
        // begin with E0 or ED, which have narrower second bytes) are passed
        // at once; the UTF-8 module judges everything else.
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (end - p >= 2 && continues(p[1])) {
                p += 2;
                continue;
            }
        } else if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
            if (end - p >= 3 && continues(p[1]) && continues(p[2])) {
                p += 3;
                continue;
            }
        }
        const OrvUtf8::Sequence sequence = OrvUtf8::decode(p, end);
        if (sequence.wellFormed) {
            p += sequence.length;
            continue;
        }
        if (!isCut(p, end, sequence))
            return false;
        pendingSize = int(end - p);
        std::memcpy(pending, p, std::size_t(pendingSize));
        return true;
    }
    return true;
}

namespace {

// The empty stored block that ends a sync flush, which a compressed message
// leaves off and its reader adds back.
constexpr unsigned char flushTail[4] = {0x00, 0x00, 0xff, 0xff};

// One thread's zlib streams: a deflater per window size, one inflater
// (whose largest window reads every smaller one).
struct ThreadStreams
{
    std::array<std::optional<z_stream>, 16> deflaters;
    std::optional<z_stream> inflater;
    ~ThreadStreams()
    {
        for (auto &d : deflaters)
            if (d)
                deflateEnd(&*d);
        if (inflater)
            inflateEnd(&*inflater);
    }
};

ThreadStreams &threadStreams()
{
    thread_local ThreadStreams streams;
    return streams;
}

} // namespace

void deflateMessage(const char *data, std::size_t size, int windowBits, std::string &out)
{
    windowBits = std::clamp(windowBits, 9, 15);
    std::optional<z_stream> &slot = threadStreams().deflaters[std::size_t(windowBits)];
    if (!slot) {
        slot.emplace();
        *slot = {};
        // A small memory level: the state is one per thread, but it is
        // reset for every message, and a large one costs more to reset.
        deflateInit2(&*slot, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -windowBits, 8, Z_DEFAULT_STRATEGY);
    } else {
        deflateReset(&*slot);
    }
    z_stream &z = *slot;
    out.resize(deflateBound(&z, uLong(size)) + 16);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    std::size_t produced = out.size() - z.avail_out;
    if (produced >= 4 && std::memcmp(out.data() + produced - 4, flushTail, 4) == 0)
        produced -= 4;
    out.resize(produced);
}

bool inflateMessage(const char *data, std::size_t size, std::size_t limit, std::string &out, bool &tooBig)
{
    tooBig = false;
    std::optional<z_stream> &slot = threadStreams().inflater;
    if (!slot) {
        slot.emplace();
        *slot = {};
        inflateInit2(&*slot, -15);
    } else {
        inflateReset(&*slot);
    }
    z_stream &z = *slot;
    out.clear();
    // Grown as it fills, never past the limit: a small message that
    // inflates to gigabytes stops at the limit.
    std::size_t capacity = std::max<std::size_t>(4 * size, 256);
    for (int part = 0; part < 2; ++part) {
        z.next_in = reinterpret_cast<Bytef *>(
            const_cast<char *>(part == 0 ? data : reinterpret_cast<const char *>(flushTail)));
        z.avail_in = uInt(part == 0 ? size : sizeof flushTail);
        while (z.avail_in > 0) {
            if (out.size() == capacity || capacity == 0)
                capacity *= 2;
            if (limit > 0)
                capacity = std::min(capacity, limit + 1);
            const std::size_t used = out.size();
            out.resize(capacity);
            z.next_out = reinterpret_cast<Bytef *>(out.data() + used);
            z.avail_out = uInt(capacity - used);
            const int status = inflate(&z, Z_SYNC_FLUSH);
            out.resize(capacity - z.avail_out);
            if (limit > 0 && out.size() > limit) {
                tooBig = true;
                return false;
            }
            if (status == Z_STREAM_END)
                return true; // a final block: what follows it does not count
            if (status != Z_OK && status != Z_BUF_ERROR)
                return false;
            if (status == Z_BUF_ERROR && z.avail_out > 0)
                return false;
        }
    }
    return true;
}

} // namespace OrvWebSocketFrames

using namespace OrvWebSocketFrames;

OrvWebSocketFrameReader::OrvWebSocketFrameReader(std::size_t maximumMessageSize) : limit(maximumMessageSize) {}

void OrvWebSocketFrameReader::reserve(std::size_t extra)
{
    if (inputBegin == inputEnd)
        inputBegin = inputEnd = 0;
    if (inputCapacity - inputEnd >= extra)
        return;
    if (inputBegin > 0) {
        // What is left of a partial frame moves to the front.
        std::memmove(input.get(), input.get() + inputBegin, inputEnd - inputBegin);
        inputEnd -= inputBegin;
        inputBegin = 0;
        if (inputCapacity - inputEnd >= extra)
            return;
    }
    // Grown in step with what has arrived, whatever size a header announces:
    // a peer that announces a large frame and trickles its bytes holds no
    // more than it sent (twice over at most).
    const std::size_t capacity = std::max({inputEnd + extra, 2 * inputCapacity, minimumInputCapacity});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (inputEnd > 0)
        std::memcpy(grown.get(), input.get(), inputEnd);
    input = std::move(grown);
    inputCapacity = capacity;
}

void OrvWebSocketFrameReader::append(const char *data, std::size_t size)
{
    if (size == 0)
        return;
    reserve(size);
    std::memcpy(input.get() + inputEnd, data, size);
    commit(size);
}

void OrvWebSocketFrameReader::receive(char *data, std::size_t size)
{
    if (inputEnd > inputBegin || borrowed) {
        // A partial frame is waiting: these bytes continue it.
        append(data, size);
        return;
    }
    borrowed = data;
    borrowedBegin = 0;
    borrowedEnd = size;
}

void OrvWebSocketFrameReader::settle()
{
    if (borrowed) {
        char *const rest = borrowed + borrowedBegin;
        const std::size_t restSize = borrowedEnd - borrowedBegin;
        borrowed = nullptr;
        append(rest, restSize);
    }
    if (inputBegin == inputEnd && input) {
        input.reset();
        inputCapacity = inputBegin = inputEnd = 0;
    }
}

char *OrvWebSocketFrameReader::space(std::size_t &size)
{
    // A read takes what the buffer has room for, and at least a chunk.
    const std::size_t pending = inputEnd - inputBegin;
    reserve(pending < inputChunk ? inputChunk - pending : 1);
    size = inputCapacity - inputEnd;
    return input.get() + inputEnd;
}

// What one frame makes, into `event`; false while a fragmented message goes on.
inline bool OrvWebSocketFrameReader::message(std::uint8_t opcode, bool final, bool compressed, char *payload,
                                             std::size_t size, Event &event)
{
    switch (opcode) {
    case Ping:
        event.kind = Event::Ping;
        event.payload = std::string_view(payload, size);
        return true;
    case Pong:
        event.kind = Event::Pong;
        event.payload = std::string_view(payload, size);
        return true;
    case Close:
        event.kind = Event::Close;
        event.closeCode = closeAnswer(payload, size);
        return true;
    default:
        break;
    }
    if (opcode != Continuation) {
        messageIsBinary = opcode == Binary;
        messageIsCompressed = compressed;
        utf8.reset();
        fragmentedSize = 0;
        // The common case: a whole message in one frame, read in place.
        if (final) {
            if (messageIsBinary)
                return binaryMessage(event);
            if (compressed)
                return inflated(payload, size, event);
            if (!utf8.write(payload, size) || !utf8.finish())
                return invalidText(event);
            event.kind = Event::Text;
            event.payload = std::string_view(payload, size);
            return true;
        }
        inMessage = true;
    }
    fragmentedSize += size;
    if (!messageIsBinary) {
        // Compressed text is checked once inflated.
        if (!messageIsCompressed && (!utf8.write(payload, size) || (final && !utf8.finish())))
            return invalidText(event);
        assembled().fragments.append(payload, size);
    }
    if (!final)
        return false;
    inMessage = false;
    if (messageIsBinary)
        return binaryMessage(event);
    Assembly &a = assembled();
    if (messageIsCompressed) {
        const std::string packed = std::move(a.fragments);
        a.fragments = std::string();
        return inflated(packed.data(), packed.size(), event);
    }
    a.delivered.swap(a.fragments);
    event.kind = Event::Text;
    event.payload = a.delivered;
    return true;
}

OrvWebSocketFrameReader::Event OrvWebSocketFrameReader::next()
{
    Event event; // the one returned, made in place
    // The text handed out last is done with; the room for assembling goes
    // unless a fragmented message is still coming.
    if (assembly && !inMessage)
        assembly.reset();
    for (;;) {
        char *const base = borrowed ? borrowed + borrowedBegin : input.get() + inputBegin;
        std::size_t &begin = borrowed ? borrowedBegin : inputBegin;
        const std::size_t available = borrowed ? borrowedEnd - borrowedBegin : inputEnd - inputBegin;
        auto *const at = reinterpret_cast<unsigned char *>(base);
        Header header;
        const std::size_t headerSize = available == 0 ? 0 : parseHeader(at, available, header);
        if (headerSize == 0) {
            settle();
            return event;
        }
        const std::uint8_t opcode = header.opcode;
        const std::uint64_t size = header.payloadSize;

        // No extension was agreed, a client masks, control frames are short
        // and whole, and a continuation continues something.
        const bool control = (opcode & 0x8) != 0;
        const bool known = opcode == Continuation || opcode == Text || opcode == Binary || opcode == Close
                           || opcode == Ping || opcode == Pong;
        // Only a message's first frame says it is compressed, and only once
        // the extension was agreed.
        const bool compressed = header.reserved == compressedBit && compressedAllowed
                                && (opcode == Text || opcode == Binary);
        if ((header.reserved != 0 && !compressed) || !header.masked || !known
            || (control && (!header.final || size > 125)) || (opcode == Continuation && !inMessage)
            || ((opcode == Text || opcode == Binary) && inMessage) || (size >> 63) != 0) {
            event.kind = Event::Fail;
            event.closeCode = protocolError;
            return event;
        }
        if (!control) {
            const std::size_t before = opcode == Continuation ? fragmentedSize : 0;
            if (limit > 0 && (size > limit || before > limit - size)) {
                event.kind = Event::Fail;
                event.closeCode = messageTooBig;
                event.warning = OrvWebSocketWarnings::messageTooBig;
                return event;
            }
        }
        if (available - headerSize < size) {
            settle();
            return event;
        }
        char *const payload = base + headerSize;
        mask(payload, std::size_t(size), header.maskKey);
        begin += headerSize + std::size_t(size);
        if (message(opcode, header.final, compressed, payload, std::size_t(size), event))
            return event;
    }
}

// A compressed text message, inflated into `delivered`.
bool OrvWebSocketFrameReader::inflated(const char *payload, std::size_t size, Event &event)
{
    bool tooBig = false;
    std::string &delivered = assembled().delivered;
    if (!inflateMessage(payload, size, limit, delivered, tooBig)) {
        delivered = std::string();
        event.kind = Event::Fail;
        if (tooBig) {
            event.closeCode = messageTooBig;
            event.warning = OrvWebSocketWarnings::messageTooBig;
        } else {
            event.closeCode = invalidPayload;
        }
        return true;
    }
    if (!utf8.write(delivered.data(), delivered.size()) || !utf8.finish())
        return invalidText(event);
    event.kind = Event::Text;
    event.payload = delivered;
    return true;
}

bool OrvWebSocketFrameReader::binaryMessage(Event &event)
{
    event.kind = Event::Binary;
    event.warning = OrvWebSocketWarnings::binaryMessage;
    return true;
}

bool OrvWebSocketFrameReader::invalidText(Event &event)
{
    event.kind = Event::Fail;
    event.closeCode = invalidPayload;
    event.warning = OrvWebSocketWarnings::invalidUtf8;
    return true;
}

// The code that answers a client's close frame: its own (1000 when it gave
// none), or 1002 for a close frame that is malformed.
std::uint16_t OrvWebSocketFrameReader::closeAnswer(const char *payload, std::size_t size)
{
    if (size == 0)
        return normalClosure;
    if (size == 1)
        return protocolError;
    const auto code = std::uint16_t((std::uint8_t(payload[0]) << 8) | std::uint8_t(payload[1]));
    Utf8Validator reason;
    if (!isValidCloseCode(code) || !reason.write(payload + 2, size - 2) || !reason.finish())
        return protocolError;
    return code;
}
