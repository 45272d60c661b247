// The WebSocket frame codec, on bytes alone (no socket, no Asio): frame
// headers read and written, masking, the close codes a peer may send, the
// UTF-8 check of text that arrives in pieces, and OrvWebSocketFrameReader,
// which turns a client's bytes into messages, control frames and the reasons
// to fail the connection. The session feeds it what the socket reads and
// acts on what it finds; the fuzzer and the tests feed it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace OrvWebSocketFrames {

enum Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// The close codes the session sends on its own.
inline constexpr std::uint16_t normalClosure = 1000;
inline constexpr std::uint16_t protocolError = 1002;
inline constexpr std::uint16_t invalidPayload = 1007;
inline constexpr std::uint16_t messageTooBig = 1009;

// Longest frame header: 2 bytes, an 8-byte length and the 4-byte mask.
inline constexpr std::size_t longestHeader = 14;

struct Header
{
    bool final = true;
    std::uint8_t reserved = 0; // the RSV bits as they stand in the first byte (0x70)
    std::uint8_t opcode = Text;
    bool masked = false;
    std::uint64_t payloadSize = 0;
    unsigned char maskKey[4] = {};
};

// Reads the header at `data`: its size in bytes, or 0 while fewer than that
// are available. The length is taken as sent, 64 bits and all.
inline std::size_t parseHeader(const unsigned char *data, std::size_t available, Header &header);
// Writes `header` in its shortest form; returns its size.
std::size_t writeHeader(const Header &header, unsigned char (&out)[longestHeader]);
// A final frame's header, unmasked as a server's frames are; returns its size.
std::size_t writeServerHeader(std::uint8_t opcode, std::size_t payloadSize, unsigned char (&out)[longestHeader]);

// Masks or unmasks (the same) `size` bytes at `data`, which are at `offset`
// from the start of the payload; the key repeats every four bytes.
inline void mask(char *data, std::size_t size, const unsigned char key[4], std::size_t offset = 0);

// Whether a close frame may carry `code`: the codes defined for use on the
// wire, and those left to libraries and applications (3000 and up).
bool isValidCloseCode(std::uint16_t code);

// Checks UTF-8 that arrives in pieces: a sequence may be cut anywhere
// between two pieces. A piece fails as soon as what it holds cannot begin
// well-formed text; finish() fails when the text ends inside a sequence.
class Utf8Validator
{
public:
    // Inline: a text is mostly ASCII, and most of it is passed here a word
    // at a time; what follows its ASCII start is judged out of line.
    bool write(const char *data, std::size_t size)
    {
        if (pendingSize == 0) {
            std::size_t i = 0;
            for (; i + 16 <= size; i += 16) {
                std::uint64_t words[2];
                std::memcpy(words, data + i, 16);
                if (((words[0] | words[1]) & 0x8080808080808080ull) != 0)
                    break;
            }
            for (; i + 8 <= size; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                if ((word & 0x8080808080808080ull) != 0)
                    break;
            }
            while (i < size && static_cast<unsigned char>(data[i]) < 0x80)
                ++i;
            if (i == size)
                return true;
            data += i;
            size -= i;
        }
        return writeRest(data, size);
    }
    bool finish() const { return pendingSize == 0; }
    void reset() { pendingSize = 0; }

private:
    bool writeRest(const char *data, std::size_t size);

    char pending[4] = {}; // the start of a sequence the last piece cut
    int pendingSize = 0;
};

// Inline: the reader calls these for every frame.

inline std::size_t parseHeader(const unsigned char *data, std::size_t available, Header &header)
{
    if (available < 2)
        return 0;
    const bool masked = (data[1] & 0x80) != 0;
    std::uint64_t size = data[1] & 0x7f;
    std::size_t headerSize = 2;
    if (size == 126)
        headerSize += 2;
    else if (size == 127)
        headerSize += 8;
    if (masked)
        headerSize += 4;
    if (available < headerSize)
        return 0;
    if (size == 126) {
        size = (std::uint64_t(data[2]) << 8) | data[3];
    } else if (size == 127) {
        size = 0;
        for (int i = 2; i < 10; ++i)
            size = (size << 8) | data[i];
    }
    header.final = (data[0] & 0x80) != 0;
    header.reserved = data[0] & 0x70;
    header.opcode = data[0] & 0x0f;
    header.masked = masked;
    header.payloadSize = size;
    if (masked)
        std::memcpy(header.maskKey, data + headerSize - 4, 4);
    return headerSize;
}

inline void mask(char *data, std::size_t size, const unsigned char key[4], std::size_t offset)
{
    unsigned char rotated[4];
    if ((offset & 3) != 0) {
        for (std::size_t k = 0; k < 4; ++k)
            rotated[k] = key[(k + offset) & 3];
        key = rotated;
    }
    std::uint32_t key32;
    std::memcpy(&key32, key, 4);
    const std::uint64_t key64 = key32 | (std::uint64_t(key32) << 32);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        word ^= key64;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i)
        data[i] = char(data[i] ^ key[i & 3]);
}

// permessage-deflate without context takeover either way: each message is
// compressed on its own, so a connection holds no compression state (the
// streams are one per thread, reset for every message).
inline constexpr std::uint8_t compressedBit = 0x40; // RSV1 of a message's first frame

// The payload of one compressed message: `size` bytes at `data` deflated into
// `out` (replaced), the closing empty block left off as the extension wants.
// `windowBits` is the window agreed (9 to 15).
void deflateMessage(const char *data, std::size_t size, int windowBits, std::string &out);
// Inflates one message's payload into `out` (replaced). Gives false for data
// that is not deflate data, or (`tooBig` then set) that grows past `limit`
// bytes (0: no bound).
bool inflateMessage(const char *data, std::size_t size, std::size_t limit, std::string &out, bool &tooBig);

} // namespace OrvWebSocketFrames

// One client's frames. Bytes go in through receive() (borrowed: a read
// buffer shared by many connections), or space()/commit(); next() hands out
// what they hold, one event at a time, unmasked in place. Only the part of a
// frame still in flight is kept, in a buffer that grows as its bytes arrive
// (not to the size its header announces) and is given back once it is
// handled: an idle connection holds no input buffer.
class OrvWebSocketFrameReader
{
public:
    struct Event
    {
        enum Kind {
            NeedMore, // no whole frame is waiting
            Text,     // a text message, valid UTF-8, in `payload`
            Binary,   // a binary message (its payload is not kept); `warning` says so
            Ping,     // `payload` is what the pong returns
            Pong,
            Close, // the client closes; `closeCode` is the code to answer with
            Fail,  // the connection fails with `closeCode`; `warning`, if not null, says why
        };
        Kind kind = NeedMore;
        std::string_view payload;
        std::uint16_t closeCode = 0;
        const char *warning = nullptr; // a format of OrvWebSocketWarnings; its %s is the peer
    };

    // `maximumMessageSize` bounds a message over all its fragments; 0: no bound.
    explicit OrvWebSocketFrameReader(std::size_t maximumMessageSize);

    // `size` bytes read into `data`, which the reader unmasks in place and
    // reads its events from until next() says NeedMore; what is left then (a
    // partial frame) is copied, and `data` is no longer looked at.
    void receive(char *data, std::size_t size);
    // Where the next read may put its bytes; at least one byte. Moves what is
    // left of a partial frame to the front: an event's payload is invalid
    // after it.
    char *space(std::size_t &size);
    // `bytes` more were put at space().
    void commit(std::size_t bytes) { inputEnd += bytes; }
    // Bytes received before reading began (those behind the upgrade request).
    void append(const char *data, std::size_t size);

    // The next event. After Close or Fail the reader has nothing more to say
    // that matters; a text's payload stays valid until the next call.
    Event next();

    std::size_t maximumMessageSize() const { return limit; }
    // permessage-deflate was agreed: a message may come compressed (RSV1 on
    // its first frame); the size limit bounds it inflated, too.
    void acceptCompressed(bool on) { compressedAllowed = on; }
    // The input buffer held now, in bytes: for tests of what a connection keeps.
    std::size_t bufferedCapacity() const
    {
        const std::size_t inPlace = std::string().capacity(); // what a string holds without the heap
        return inputCapacity
               + (assembly ? sizeof(Assembly) + assembly->fragments.capacity() - inPlace
                                 + assembly->delivered.capacity() - inPlace
                           : 0);
    }

private:
    bool message(std::uint8_t opcode, bool final, bool compressed, char *payload, std::size_t size, Event &event);
    bool inflated(const char *payload, std::size_t size, Event &event);
    static bool binaryMessage(Event &event);
    static bool invalidText(Event &event);
    static std::uint16_t closeAnswer(const char *payload, std::size_t size);
    // Room for `extra` more bytes after inputEnd, growing geometrically.
    void reserve(std::size_t extra);
    // At NeedMore: keeps the rest of borrowed bytes, gives back an empty buffer.
    void settle();

    const std::size_t limit;
    // Received bytes: frames handled up to `inputBegin`, read up to `inputEnd`.
    std::unique_ptr<char[]> input;
    std::size_t inputCapacity = 0;
    std::size_t inputBegin = 0;
    std::size_t inputEnd = 0;
    // Bytes lent by receive(), read in place while they last.
    char *borrowed = nullptr;
    std::size_t borrowedBegin = 0;
    std::size_t borrowedEnd = 0;
    // A message that comes in several frames, or compressed: apart, and
    // only while there is one, so that a connection has no room for them.
    struct Assembly
    {
        std::string fragments;
        std::string delivered; // the last whole fragmented or inflated text, until the next call
    };
    Assembly &assembled()
    {
        if (!assembly)
            assembly = std::make_unique<Assembly>();
        return *assembly;
    }
    std::unique_ptr<Assembly> assembly;
    std::size_t fragmentedSize = 0;
    bool inMessage = false;
    bool messageIsBinary = false;
    bool messageIsCompressed = false;
    bool compressedAllowed = false;
    OrvWebSocketFrames::Utf8Validator utf8;
};
