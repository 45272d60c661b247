// The frame codec: headers, masking, close codes, the UTF-8 check, and the
// frame reader of a session (see orvwebsocketframes_p.h).
#include "transports/websocket/orvwebsocketframes_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvutf8_p.h"

#include <algorithm>
#include <cstring>

namespace {

// A read buffer grown by one big message is given back above this size.
constexpr std::size_t keptReadBufferCapacity = 64 * 1024;
// What one socket read takes at most while no frame needs more: a burst of
// small messages arrives in one read and is handled in one turn of the loop.
constexpr std::size_t inputChunk = 16 * 1024;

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

} // namespace OrvWebSocketFrames

using namespace OrvWebSocketFrames;

OrvWebSocketFrameReader::OrvWebSocketFrameReader(std::size_t maximumMessageSize) : limit(maximumMessageSize)
{
}

void OrvWebSocketFrameReader::append(const char *data, std::size_t size)
{
    std::size_t room;
    char *at = space(room);
    if (room < size) {
        inputNeeded = inputEnd + size;
        at = space(room);
    }
    std::memcpy(at, data, size);
    commit(size);
}

char *OrvWebSocketFrameReader::space(std::size_t &size)
{
    // Frames handled: what is left (a partial frame) moves to the front, and
    // a frame larger than the buffer gets room for all of it.
    if (inputBegin == inputEnd) {
        inputBegin = inputEnd = 0;
        if (!input || inputCapacity > keptReadBufferCapacity) {
            inputCapacity = inputChunk;
            input = std::make_unique<char[]>(inputCapacity);
        }
    } else if (inputBegin > 0) {
        std::memmove(input.get(), input.get() + inputBegin, inputEnd - inputBegin);
        inputEnd -= inputBegin;
        inputBegin = 0;
    }
    if (inputNeeded > inputCapacity) {
        auto grown = std::make_unique<char[]>(inputNeeded);
        std::memcpy(grown.get(), input.get(), inputEnd);
        input = std::move(grown);
        inputCapacity = inputNeeded;
    }
    size = inputCapacity - inputEnd;
    return input.get() + inputEnd;
}

// What one frame makes, into `event`; false while a fragmented message goes on.
inline bool OrvWebSocketFrameReader::message(std::uint8_t opcode, bool final, char *payload, std::size_t size, Event &event)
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
        utf8.reset();
        fragmentedSize = 0;
        // The common case: a whole message in one frame, read in place.
        if (final) {
            if (messageIsBinary)
                return binaryMessage(event);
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
        if (!utf8.write(payload, size) || (final && !utf8.finish()))
            return invalidText(event);
        fragments.append(payload, size);
    }
    if (!final)
        return false;
    inMessage = false;
    if (messageIsBinary)
        return binaryMessage(event);
    delivered.swap(fragments);
    event.kind = Event::Text;
    event.payload = delivered;
    return true;
}

OrvWebSocketFrameReader::Event OrvWebSocketFrameReader::next()
{
    Event event; // the one returned, made in place
    if (!delivered.empty())
        delivered = std::string();
    for (;;) {
        auto *const at = reinterpret_cast<unsigned char *>(input.get() + inputBegin);
        const std::size_t available = inputEnd - inputBegin;
        inputNeeded = 0;
        Header header;
        const std::size_t headerSize = parseHeader(at, available, header);
        if (headerSize == 0)
            return event;
        const std::uint8_t opcode = header.opcode;
        const std::uint64_t size = header.payloadSize;

        // No extension was agreed, a client masks, control frames are short
        // and whole, and a continuation continues something.
        const bool control = (opcode & 0x8) != 0;
        const bool known = opcode == Continuation || opcode == Text || opcode == Binary || opcode == Close
                           || opcode == Ping || opcode == Pong;
        if (header.reserved != 0 || !header.masked || !known || (control && (!header.final || size > 125))
            || (opcode == Continuation && !inMessage) || ((opcode == Text || opcode == Binary) && inMessage)
            || (size >> 63) != 0) {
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
            inputNeeded = headerSize + std::size_t(size);
            return event;
        }
        char *const payload = input.get() + inputBegin + headerSize;
        mask(payload, std::size_t(size), header.maskKey);
        inputBegin += headerSize + std::size_t(size);
        if (message(opcode, header.final, payload, std::size_t(size), event))
            return event;
    }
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
