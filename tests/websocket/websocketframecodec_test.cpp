// The frame codec without a socket: headers at each length form and its
// limits, masking, the UTF-8 check across pieces, the close codes, and the
// frame reader's verdict on each kind of frame, with the close code and
// warning the session acts on. Every reader case is fed at once, a byte at
// a time, and in odd pieces: the verdict may not depend on the cuts.
#include "transports/websocket/orvwebsocketframes_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace Frames = OrvWebSocketFrames;
using Event = OrvWebSocketFrameReader::Event;

// First byte of a frame: FIN, then the opcode.
constexpr std::uint8_t fin = 0x80;
// An opcode sent without fin opens or continues a fragmented message: frame(text, ...) starts one
// and frame(fin | continuation, ...) ends it.
constexpr std::uint8_t continuation = 0x0;
constexpr std::uint8_t text = 0x1;
constexpr std::uint8_t binary = 0x2;
constexpr std::uint8_t closeFrame = 0x8;
constexpr std::uint8_t ping = 0x9;
constexpr std::uint8_t pong = 0xA;

// One fixed key for the whole test, so that masked bytes can be written out as literals and the
// same input comes out alike in each run.
constexpr unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};

// A client's frame, written out by hand: the length in the form `lengthCode`
// asks for (0: the shortest), masked unless told otherwise.
std::string frame(std::uint8_t first, std::string_view payload, bool masked = true, int lengthCode = 0)
{
    std::string out(1, char(first));
    const std::uint8_t maskBit = masked ? 0x80 : 0;
    const std::uint64_t n = payload.size();
    // Up to 125 bytes the length sits in the second byte itself, up to 65535 in two bytes behind
    // the marker 126, and beyond that in eight bytes behind 127. A form asked for by the caller is
    // kept even when a shorter one would do; the 7-bit form has room for 125 bytes at most, as it
    // shares its byte with the mask bit.
    if (lengthCode == 0)
        lengthCode = n < 126 ? 125 : n <= 0xffff ? 126 : 127;
    if (lengthCode == 125) {
        out += char(maskBit | n);
    } else if (lengthCode == 126) {
        out += char(maskBit | 126);
        out += char(n >> 8);
        out += char(n & 0xff);
    } else {
        out += char(maskBit | 127);
        // The highest byte goes first, the shift running from 56 down to 0: a length of 65536 is
        // written as 00 00 00 00 00 01 00 00.
        for (int i = 0; i < 8; ++i)
            out += char((n >> (56 - 8 * i)) & 0xff);
    }
    if (!masked)
        return out + std::string(payload);
    // The key itself travels unmasked between the header and the payload. The payload index, not
    // the position in the frame, picks the key byte, so payload byte 4 uses key[0] again.
    out.append(reinterpret_cast<const char *>(key), 4);
    for (std::size_t i = 0; i < n; ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

std::string closeWith(std::uint16_t code, std::string_view reason = {})
{
    // The code leads the payload, high byte first: 1000 becomes 03 e8. These two bytes count
    // towards the 125 a control frame may carry, so a reason of 123 bytes is the longest that
    // fits.
    return frame(fin | closeFrame, std::string{char(code >> 8), char(code & 0xff)} + std::string(reason));
}

// An event as the test keeps it: the payload copied, the warning as text.
struct Seen
{
    // The defaults let the tables name no more than what matters, as in {Event::Ping, "p"}; a code
    // or warning left out is then expected to be 0 or empty.
    Seen(Event::Kind k, std::string p = {}, std::uint16_t code = 0, std::string w = {})
        : kind(k), payload(std::move(p)), closeCode(code), warning(std::move(w))
    {
    }
    Event::Kind kind;
    std::string payload;
    std::uint16_t closeCode;
    std::string warning;

    // Compares the four members, so an event that brings an unexpected warning or code fails its
    // case even when kind and payload are right.
    bool operator==(const Seen &) const = default;
    friend std::ostream &operator<<(std::ostream &out, const Seen &seen)
    {
        // Indexed by the kind's numeric value, so the names must stand in the order of
        // Event::Kind; a kind added there needs its name here, or the lookup goes wrong or past
        // the end.
        static const char *const names[] = {"NeedMore", "Text", "Binary", "Ping", "Pong", "Close", "Fail"};
        // GoogleTest prints a mismatch through this operator. Payloads here reach 200 KiB, so the
        // text stops after 40 characters.
        out << names[seen.kind] << " \"" << seen.payload.substr(0, 40) << (seen.payload.size() > 40 ? "...\"" : "\"");
        if (seen.closeCode != 0)
            out << " code " << seen.closeCode;
        if (!seen.warning.empty())
            out << " warning \"" << seen.warning << "\"";
        return out;
    }
};

// The warnings the session logs for what the reader finds; %s is the peer.
const std::string binaryWarning = "WebSocket client %s sent a binary message; it was dropped";
// Compared as raw format strings: the placeholders stay unfilled, since the reader hands over the
// format and not the finished text. The wording here has to match the reader's to the letter.
const std::string utf8Warning = "WebSocket client %s sent text that is not valid UTF-8; the connection was closed";
const std::string tooBigWarning = "WebSocket client %s sent a message larger than %zu bytes; the connection was closed";

Seen textOf(std::string payload) { return {Event::Text, std::move(payload)}; }
// A failure without a warning is expected to carry none: the 1002 cases use this, while 1009 and
// the UTF-8 cases of 1007 name their text.
Seen failWith(std::uint16_t code, std::string warning = {}) { return {Event::Fail, {}, code, std::move(warning)}; }
// The payload is expected to be empty even if the peer gave a reason: the reader passes on the
// code, not the reason.
Seen closedWith(std::uint16_t code) { return {Event::Close, {}, code, {}}; }

// How bytes reach the reader: read into its own space(), or lent from a
// read buffer shared by many connections (receive()), as the session does.
enum class Feed { IntoSpace, Lent };

// Feeds `bytes` in pieces of `piece` bytes (0: all at once) and collects
// what the reader finds, up to its first Close or Fail, as the session does.
std::vector<Seen> readAll(std::string_view bytes, std::size_t limit, std::size_t piece, Feed feed = Feed::IntoSpace,
                          bool deflateAgreed = false)
{
    std::string shared; // the lent bytes; overwritten by every read, as a shared buffer is
    OrvWebSocketFrameReader reader(limit);
    reader.acceptCompressed(deflateAgreed);
    std::vector<Seen> seen;
    std::size_t fed = 0;
    for (;;) {
        // Drains the reader before feeding it more, since one piece can hold several frames.
        // NeedMore is the sign that the bytes so far are used up, and it is not recorded.
        for (;;) {
            const Event event = reader.next();
            if (event.kind == Event::NeedMore)
                break;
            // Copied at once, because the next lent piece overwrites the bytes a payload may point
            // into. A null warning becomes empty text, as std::string cannot be built from a null
            // pointer.
            seen.push_back({event.kind, std::string(event.payload), event.closeCode,
                            event.warning ? std::string(event.warning) : std::string()});
            // Whatever follows a Close or Fail stays unread, so a case can expect at most one of
            // them, as its last event.
            if (event.kind == Event::Close || event.kind == Event::Fail)
                return seen;
        }
        // Tested after the drain, so events completed by the last piece are still collected. A
        // frame left unfinished at this point adds nothing to the result.
        if (fed == bytes.size())
            return seen;
        if (feed == Feed::Lent) {
            // With piece 0 the whole size is asked for and the minimum cuts it to what is left, so
            // everything goes over in one call.
            const std::size_t n = std::min(bytes.size() - fed, piece == 0 ? bytes.size() : piece);
            // Overwrites what was lent before, so the reader must by now have kept its own copy of
            // a frame that the last piece left incomplete.
            shared.assign(bytes.substr(fed, n));
            reader.receive(shared.data(), n);
            fed += n;
            continue;
        }
        std::size_t room = 0;
        char *const at = reader.space(room);
        EXPECT_GT(room, 0u);
        // The reader decides how much room it offers, so even with piece 0 the bytes may take
        // several rounds here. The loop moves on by n, which is why there has to be room.
        const std::size_t n = std::min({room, bytes.size() - fed, piece == 0 ? bytes.size() : piece});
        std::memcpy(at, bytes.data() + fed, n);
        // Tells the reader how much of the offered room was filled; without it the copied bytes
        // would not count as received.
        reader.commit(n);
        fed += n;
    }
}

// The tables fill this by position, so a case that sets deflateAgreed has to write its limit
// first. A limit of 0 means no limit.
struct ReaderCase
{
    const char *label;
    std::string bytes;
    std::vector<Seen> expected;
    std::size_t limit = 0;
    bool deflateAgreed = false;
};

// Runs a case eight times, with four piece sizes in both feeds, and expects the same events from
// each run.
void checkReader(const std::vector<ReaderCase> &cases)
{
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.label);
        // One byte at a time cuts inside the header, the mask key and UTF-8 sequences; 7 shifts
        // against the four-byte key; 16 KiB and 3 makes large frames span reads unevenly. A masked
        // 65536-byte payload is a frame of 65550 bytes: lent, it takes four full pieces and one of
        // 2 bytes.
        for (const std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(16 * 1024 + 3)}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            EXPECT_EQ(readAll(c.bytes, c.limit, piece, Feed::IntoSpace, c.deflateAgreed), c.expected);
            EXPECT_EQ(readAll(c.bytes, c.limit, piece, Feed::Lent, c.deflateAgreed), c.expected) << "lent";
        }
    }
}

std::string filled(std::size_t size, char c = 'x') { return std::string(size, c); }

TEST(WebSocketFrameCodec, HeadersAtEachLengthFormAndItsLimits)
{
    struct Case
    {
        std::uint64_t size;
        std::size_t serverHeaderSize;
        std::string serverHeader; // of a text frame
    };
    // Literals that contain zero bytes are given with their length, as they would otherwise end at
    // the first zero. The sizes sit on both sides of each change of form, and the last is the
    // largest that 63 bits hold.
    const Case cases[] = {
        {0, 2, std::string("\x81\x00", 2)},
        {125, 2, "\x81\x7d"},
        {126, 4, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, 4, "\x81\x7e\xff\xff"},
        {65536, 10, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
        {0x7fffffffffffffffull, 10, "\x81\x7f\x7f\xff\xff\xff\xff\xff\xff\xff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        unsigned char out[Frames::longestHeader];
        // Where size_t has 32 bits, the largest size cannot be passed to writeServerHeader and is
        // skipped. No payload is needed: just the header is written.
        if (c.size <= SIZE_MAX) {
            const std::size_t written = Frames::writeServerHeader(Frames::Text, std::size_t(c.size), out);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), written), c.serverHeader);
        }
        for (const bool masked : {false, true}) {
            Frames::Header header;
            // A non-final binary frame, unlike the final text frame above, shows that the flag and
            // opcode are carried through both ways.
            header.final = false;
            header.opcode = Frames::Binary;
            header.masked = masked;
            header.payloadSize = c.size;
            std::memcpy(header.maskKey, key, 4);
            const std::size_t size = Frames::writeHeader(header, out);
            // Masking adds the four key bytes to the same length form, so 65536 bytes need a
            // header of 10 bytes unmasked and 14 masked.
            EXPECT_EQ(size, c.serverHeaderSize + (masked ? 4 : 0));
            // Every byte short of the whole header asks for more.
            Frames::Header parsed;
            for (std::size_t available = 0; available < size; ++available)
                EXPECT_EQ(Frames::parseHeader(out, available, parsed), 0u) << available;
            // A return of 0 means incomplete; otherwise it is the header's size, the offset where
            // the payload starts. The fields are worth checking only after that.
            ASSERT_EQ(Frames::parseHeader(out, size, parsed), size);
            EXPECT_FALSE(parsed.final);
            EXPECT_EQ(parsed.reserved, 0);
            EXPECT_EQ(parsed.opcode, Frames::Binary);
            EXPECT_EQ(parsed.masked, masked);
            EXPECT_EQ(parsed.payloadSize, c.size);
            if (masked) {
                EXPECT_EQ(std::memcmp(parsed.maskKey, key, 4), 0);
            }
        }
    }
    // The reserved bits are read as they stand.
    const unsigned char reserved[] = {0xf1, 0x00};
    Frames::Header parsed;
    ASSERT_EQ(Frames::parseHeader(reserved, 2, parsed), 2u);
    // 0xf1 is FIN (0x80), the three reserved bits (0x70) and opcode 1. The bits keep their place
    // in the byte instead of being shifted down, and the parser accepts them: refusing them is
    // left to the reader.
    EXPECT_EQ(parsed.reserved, 0x70);
    EXPECT_TRUE(parsed.final);
    EXPECT_EQ(parsed.opcode, Frames::Text);
}

TEST(WebSocketFrameCodec, MaskingRepeatsTheKeyFromAnyOffset)
{
    // A masked "Hello" with the key 37 fa 21 3d.
    std::string hello = "Hello";
    Frames::mask(hello.data(), hello.size(), key);
    // Worked out by hand: 'H' is 0x48, and 0x48 ^ 0x37 gives 0x7f; the fifth letter 'o' wraps to
    // the first key byte, 0x6f ^ 0x37 = 0x58.
    EXPECT_EQ(hello, "\x7f\x9f\x4d\x51\x58");
    // Long enough for the word-wide path, and continued from an offset as
    // a payload read in two pieces is.
    std::string payload;
    // 37 is a multiple of neither 4 nor 8, so some bytes remain after the last whole word and must
    // be masked too.
    for (int i = 0; i < 37; ++i)
        payload += char('a' + i % 26);
    std::string whole = payload;
    Frames::mask(whole.data(), whole.size(), key);
    for (std::size_t k = 0; k < payload.size(); ++k)
        EXPECT_EQ(whole[k], char(payload[k] ^ key[k % 4])) << k;
    // The last argument is the offset within the payload, which sets the key byte to go on with:
    // after a cut at 9 the second piece starts with key[1]. A cut at 4 falls on a whole key, the
    // others inside one.
    for (const std::size_t cut : {1, 3, 4, 9, 30}) {
        std::string pieces = payload;
        Frames::mask(pieces.data(), cut, key);
        Frames::mask(pieces.data() + cut, pieces.size() - cut, key, cut);
        EXPECT_EQ(pieces, whole) << cut;
    }
    // XOR with the same key undoes itself, so one function both masks and unmasks.
    Frames::mask(whole.data(), whole.size(), key);
    EXPECT_EQ(whole, payload);
}

TEST(WebSocketFrameCodec, Utf8IsJudgedAlikeHowEverThePiecesCutIt)
{
    struct Case
    {
        const char *label;
        std::string text;
        bool valid;
    };
    // The bounds are met closely: f4 8f bf bf is U+10FFFF, the last code point, and f4 90 80 80
    // the one after it; ed a0 80 is U+D800, the first surrogate; e0 80 af spells '/' in three
    // bytes instead of one.
    const Case cases[] = {
        {"ASCII, longer than a word", "{\"name\":\"value\",\"n\":12345}", true},
        {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", true},
        {"a lone continuation byte", "ab\x80", false},
        {"a lead byte that never leads", "ab\xc1\xbf", false},
        {"an overlong form", "\xe0\x80\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a byte never in UTF-8", "abcdefgh\xff", false},
        {"a sequence cut by the end", "abc\xe2\x82", false},
        {"a sequence broken by ASCII", "\xe2\x82z", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Frames::Utf8Validator whole;
        // Valid takes both answers: write() says that no byte so far breaks the text, finish()
        // that it does not stop inside a sequence. The case cut by the end passes write() and
        // fails in finish().
        EXPECT_EQ(whole.write(c.text.data(), c.text.size()) && whole.finish(), c.valid);
        // Runs from 0 to the full size, so an empty first or last piece is tried as well and must
        // change nothing.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            Frames::Utf8Validator split;
            const bool ok = split.write(c.text.data(), cut) && split.write(c.text.data() + cut, c.text.size() - cut)
                            && split.finish();
            EXPECT_EQ(ok, c.valid) << "cut at " << cut;
        }
    }
    // A piece fails as soon as it cannot begin valid text, before the rest.
    Frames::Utf8Validator early;
    // After f4 the next byte may be at most 8f, so these two bytes already rule out valid text
    // although the sequence would have four.
    EXPECT_FALSE(early.write("\xf4\x90", 2));
    Frames::Utf8Validator cut;
    // f4 8f can still become U+10FFFF, so write() accepts it and finish() refuses the unfinished
    // sequence. reset() drops that pending state, and empty text counts as valid.
    EXPECT_TRUE(cut.write("\xf4\x8f", 2));
    EXPECT_FALSE(cut.finish());
    cut.reset();
    EXPECT_TRUE(cut.finish());
}

TEST(WebSocketFrameCodec, CloseCodesAClientMaySend)
{
    // Codes above 4999 are accepted as well, up to the top of the 16 bits.
    for (const std::uint16_t code :
         {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 3000, 4000, 4999, 65535})
        EXPECT_TRUE(Frames::isValidCloseCode(code)) << code;
    // 999, 1014 and 2999 lie directly beside accepted codes, so a range that is off by one shows
    // up here.
    for (const std::uint16_t code : {0, 999, 1004, 1005, 1006, 1014, 1015, 1016, 2000, 2999})
        EXPECT_FALSE(Frames::isValidCloseCode(code)) << code;
}

TEST(WebSocketFrameCodec, LengthsAtTheLimitsOfEachForm)
{
    // The length above 63 bits is written by hand: ff is the mask bit with marker 127, and the
    // following 80 sets the top bit. No limit is set in these cases, so the 1002 comes from the
    // form of the length, not from its size, and it comes without a payload byte.
    checkReader({
        {"125 bytes in the 7-bit form", frame(fin | text, filled(125)), {textOf(filled(125))}},
        {"126 bytes in the 16-bit form", frame(fin | text, filled(126)), {textOf(filled(126))}},
        {"65535 bytes in the 16-bit form", frame(fin | text, filled(65535)), {textOf(filled(65535))}},
        {"65536 bytes in the 64-bit form", frame(fin | text, filled(65536)), {textOf(filled(65536))}},
        {"a longer form than needed is taken as it stands", frame(fin | text, "{}", true, 127), {textOf("{}")}},
        {"nothing at all", frame(fin | text, ""), {textOf("")}},
        {"a length above 63 bits",
         std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10) + std::string(4, '\0'),
         {failWith(1002)}},
        {"an unmasked frame", frame(fin | text, "{}", false), {failWith(1002)}},
        {"frames back to back",
         frame(fin | text, "a") + frame(fin | text, "b") + frame(fin | text, "c"),
         {textOf("a"), textOf("b"), textOf("c")}},
    });
}

TEST(WebSocketFrameCodec, ControlFrames)
{
    // Leaving out fin is what makes the ping and the close fragmented. The close over 125 bytes
    // has a 124-byte reason plus two for the code, 126 in all. Control frames between fragments
    // are reported as they arrive, ahead of the text, and must not disturb the part collected so
    // far.
    checkReader({
        {"a ping of 125 bytes is answered with its payload",
         frame(fin | ping, filled(125, 'p')),
         {{Event::Ping, filled(125, 'p')}}},
        {"a pong", frame(fin | pong, "unasked"), {{Event::Pong, "unasked"}}},
        {"a ping over 125 bytes", frame(fin | ping, filled(126, 'p')), {failWith(1002)}},
        {"a pong over 125 bytes", frame(fin | pong, filled(126, 'p')), {failWith(1002)}},
        {"a close over 125 bytes", closeWith(1000, filled(124, 'r')), {failWith(1002)}},
        {"a fragmented ping", frame(ping, ""), {failWith(1002)}},
        {"a fragmented close", frame(closeFrame, std::string("\x03\xe8", 2)), {failWith(1002)}},
        {"control frames between fragments",
         frame(text, "{\"a\"") + frame(fin | ping, "between") + frame(continuation, ":") + frame(fin | pong, "")
             + frame(fin | continuation, "1}"),
         {{Event::Ping, "between"}, {Event::Pong, ""}, textOf("{\"a\":1}")}},
        {"control frames are not held to the message size limit",
         frame(fin | ping, filled(50, 'p')),
         {{Event::Ping, filled(50, 'p')}},
         10},
    });
}

TEST(WebSocketFrameCodec, ReservedBitsOpcodesAndFragmentOrder)
{
    // Deflate is not agreed here, so RSV1 is refused like the other two bits. Where a good first
    // fragment comes before the fault, the expected list holds just the failure: an unfinished
    // message is not reported. Empty fragments are legal, and fin alone ends the message.
    std::vector<ReaderCase> cases = {
        {"RSV1", frame(fin | 0x40 | text, "{}"), {failWith(1002)}},
        {"RSV2", frame(fin | 0x20 | text, "{}"), {failWith(1002)}},
        {"RSV3", frame(fin | 0x10 | text, "{}"), {failWith(1002)}},
        {"a reserved bit on a continuation",
         frame(text, "{") + frame(fin | 0x40 | continuation, "}"),
         {failWith(1002)}},
        {"a continuation without a start", frame(fin | continuation, "{}"), {failWith(1002)}},
        {"a text inside a fragmented text", frame(text, "{") + frame(fin | text, "{}"), {failWith(1002)}},
        {"a binary inside a fragmented text", frame(text, "{") + frame(fin | binary, "{}"), {failWith(1002)}},
        {"a text inside a fragmented binary", frame(binary, "{") + frame(fin | text, "{}"), {failWith(1002)}},
        {"fragments of nothing",
         frame(text, "") + frame(continuation, "{") + frame(continuation, "") + frame(fin | continuation, "}"),
         {textOf("{}")}},
    };
    // ReaderCase keeps the label as a bare pointer, so the names are literals, which outlive the
    // loop, and not strings built in it.
    static const char *const opcodes[] = {"opcode 3", "opcode 4", "opcode 5", "opcode 6", "opcode 7",
                                          "opcode B", "opcode C", "opcode D", "opcode E", "opcode F"};
    int n = 0;
    // Must run in the order of the labels above, as n steps along with it. The frames are final
    // and empty, leaving the opcode as the sole ground for refusal.
    for (const std::uint8_t opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF})
        cases.push_back({opcodes[n++], frame(std::uint8_t(fin | opcode), ""), {failWith(1002)}});
    checkReader(cases);
}

TEST(WebSocketFrameCodec, TextMustBeUtf8AcrossFragments)
{
    // The validator's state has to last from one fragment to the next: c3 ends the first and a9
    // completes it in the second. A bad first fragment fails with no final frame sent, while text
    // ending inside a sequence fails at the empty last one. The fragmented binary message gives
    // one event, not two, and its payload is left out.
    checkReader({
        {"a two-byte sequence cut by fragments",
         frame(text, "\"\xc3") + frame(fin | continuation, "\xa9\""),
         {textOf("\"\xc3\xa9\"")}},
        {"a four-byte sequence over three fragments",
         frame(text, "\xf0") + frame(continuation, "\x9f\x98") + frame(fin | continuation, "\x80"),
         {textOf("\xf0\x9f\x98\x80")}},
        {"invalid in a whole frame", frame(fin | text, "{\"a\":\"\xc3\x28\"}"), {failWith(1007, utf8Warning)}},
        {"invalid in a first fragment, before the rest comes", frame(text, "\xc3\x28"), {failWith(1007, utf8Warning)}},
        {"a sequence cut by fragments and broken in the next",
         frame(text, "\xe2\x82") + frame(fin | continuation, "z"),
         {failWith(1007, utf8Warning)}},
        {"text that ends inside a sequence",
         frame(text, "a\xe2\x82") + frame(fin | continuation, ""),
         {failWith(1007, utf8Warning)}},
        {"a surrogate", frame(fin | text, "\xed\xa0\x80"), {failWith(1007, utf8Warning)}},
        {"an overlong form", frame(fin | text, "\xc0\xaf"), {failWith(1007, utf8Warning)}},
        {"binary is not checked, and dropped with a warning",
         frame(binary, "\xff") + frame(fin | continuation, "\xfe") + frame(fin | binary, "\xc3"),
         {{Event::Binary, {}, 0, binaryWarning}, {Event::Binary, {}, 0, binaryWarning}}},
    });
}

// windowBits is the base-two logarithm of the deflate window: 15 stands for 32 KiB, the largest,
// and 9 for 512 bytes.
std::string deflated(std::string_view text, int windowBits = 15)
{
    std::string out;
    Frames::deflateMessage(text.data(), text.size(), windowBits, out);
    return out;
}

TEST(WebSocketFrameCodec, CompressedMessagesOnceDeflateIsAgreed)
{
    // Set on the first frame of a message to say that the whole message is compressed; its
    // continuations go without it.
    constexpr std::uint8_t rsv1 = 0x40;
    const std::string message = R"({"type":10,"data":")" + filled(5000, 'q') + R"(","id":1})";
    const std::string packed = deflated(message);
    // The message has 5028 bytes, so packed must stay below 502. An assertion, because the cases
    // below rest on the data being really compressed.
    ASSERT_LT(packed.size(), message.size() / 10);
    // Cuts the compressed stream at an arbitrary byte, so inflating has to carry on over the
    // fragment border.
    const std::string half = packed.substr(0, packed.size() / 2);
    const std::string rest = packed.substr(packed.size() / 2);
    // More than 40 KiB inflated from a few dozen bytes.
    const std::string bomb = deflated(filled(40 * 1024, 'b'));
    // The packed bomb is well under its limit of 1000, so the header passes and the failure comes
    // from the inflated size. Data that cannot be inflated fails with 1007 and no warning, whereas
    // inflated text that is not UTF-8 brings the warning too. The last case sends the bytes of the
    // first one, refused because deflate was not agreed.
    checkReader({
        {"one frame", frame(fin | rsv1 | text, packed), {textOf(message)}, 0, true},
        {"every window",
         frame(fin | rsv1 | text, deflated(message, 9)) + frame(fin | rsv1 | text, deflated(message, 12)),
         {textOf(message), textOf(message)},
         0,
         true},
        {"in fragments, a ping between",
         frame(rsv1 | text, half) + frame(fin | ping, "p") + frame(fin | continuation, rest),
         {{Event::Ping, "p"}, textOf(message)},
         0,
         true},
        {"beside uncompressed ones",
         frame(fin | text, "{}") + frame(fin | rsv1 | text, packed) + frame(fin | text, "[]"),
         {textOf("{}"), textOf(message), textOf("[]")},
         0,
         true},
        {"the limit holds inflated", frame(fin | rsv1 | text, bomb), {failWith(1009, tooBigWarning)}, 1000, true},
        {"not deflate data", frame(fin | rsv1 | text, "\xff\xff\xff\xff"), {failWith(1007)}, 0, true},
        {"inflated text must be UTF-8",
         frame(fin | rsv1 | text, deflated("\xc3(")),
         {failWith(1007, utf8Warning)},
         0,
         true},
        {"RSV1 on a continuation",
         frame(rsv1 | text, half) + frame(fin | rsv1 | continuation, rest),
         {failWith(1002)},
         0,
         true},
        {"RSV1 on a control frame", frame(fin | rsv1 | ping, "p"), {failWith(1002)}, 0, true},
        {"RSV1 when deflate was not agreed", frame(fin | rsv1 | text, packed), {failWith(1002)}, 0, false},
    });
}

TEST(WebSocketFrameCodec, MessageSizeLimitOverAllFragments)
{
    // The limit counts payload bytes summed over the fragments, not headers: 40 + 40 + 20 passes
    // at 100, and 21 in the last makes 101. The frame cut to 8 bytes is exactly a masked header in
    // the 16-bit form (2 + 2 + 4), so its 1000 bytes are refused before one of them arrives.
    checkReader({
        {"one frame at the limit", frame(fin | text, filled(100)), {textOf(filled(100))}, 100},
        {"one frame over the limit", frame(fin | text, filled(101)), {failWith(1009, tooBigWarning)}, 100},
        {"judged by the header, before the payload",
         frame(fin | text, filled(1000)).substr(0, 8),
         {failWith(1009, tooBigWarning)},
         100},
        {"fragments at the limit",
         frame(text, filled(40)) + frame(continuation, filled(40)) + frame(fin | continuation, filled(20)),
         {textOf(filled(100))},
         100},
        {"fragments over the limit",
         frame(text, filled(40)) + frame(continuation, filled(40)) + frame(fin | continuation, filled(21)),
         {failWith(1009, tooBigWarning)},
         100},
        {"binary is held to it too", frame(fin | binary, filled(101)), {failWith(1009, tooBigWarning)}, 100},
        {"no limit", frame(fin | text, filled(200 * 1024)), {textOf(filled(200 * 1024))}, 0},
    });
}

TEST(WebSocketFrameCodec, CloseFramesAreAnsweredWithTheirCode)
{
    // The event's code is the one to answer with, not always the one received: an empty close
    // gives 1000, and a lone byte, a code not allowed or a bad reason gives 1002. These are still
    // Close events, unlike the oversized or fragmented close frames, which end in Fail.
    checkReader({
        {"no code", frame(fin | closeFrame, ""), {closedWith(1000)}},
        {"one byte", frame(fin | closeFrame, "\x03"), {closedWith(1002)}},
        {"going away", closeWith(1001), {closedWith(1001)}},
        {"a code and a reason", closeWith(4000, "bye"), {closedWith(4000)}},
        {"the highest code", closeWith(65535), {closedWith(65535)}},
        {"1011", closeWith(1011), {closedWith(1011)}},
        {"a reserved code", closeWith(1004), {closedWith(1002)}},
        {"1005, which only stands for no code", closeWith(1005), {closedWith(1002)}},
        {"1006, which only stands for no close frame", closeWith(1006), {closedWith(1002)}},
        {"a code reserved for the protocol", closeWith(2999), {closedWith(1002)}},
        {"below 1000", closeWith(999), {closedWith(1002)}},
        {"a reason that is not UTF-8", closeWith(1000, "\xff"), {closedWith(1002)}},
        {"a reason cut inside a sequence", closeWith(1000, "\xc3"), {closedWith(1002)}},
        {"messages before it come first", frame(fin | text, "{}") + closeWith(1000), {textOf("{}"), closedWith(1000)}},
    });
}

TEST(WebSocketFrameCodec, BytesBeforeReadingAndFramesLargerThanARead)
{
    // What came behind the upgrade request, a frame larger than the reader's
    // buffer among it.
    const std::string large = filled(100 * 1024, 'y');
    const std::string early = frame(fin | text, "{}") + frame(fin | text, large) + frame(fin | text, "a");
    OrvWebSocketFrameReader reader(0);
    // Hands over bytes that were already read elsewhere, without going through space() and
    // commit(). The call takes more than 100 KiB at once.
    reader.append(early.data(), early.size());
    std::vector<Seen> seen;
    for (Event event = reader.next(); event.kind != Event::NeedMore; event = reader.next())
        seen.push_back({event.kind, std::string(event.payload)});
    EXPECT_EQ(seen, (std::vector<Seen>{textOf("{}"), textOf(large), textOf("a")}));

    // A frame whose header says it is larger than the buffer arrives over
    // several reads, the buffer growing with them.
    const std::string big = frame(fin | text, large);
    std::size_t room = 0;
    // The header takes 14 bytes here (2, 8 for the length, 4 for the key), so these 16 bring the
    // announced size and two bytes of payload. The same reader goes on from the messages above.
    std::memcpy(reader.space(room), big.data(), 16);
    reader.commit(16);
    EXPECT_EQ(reader.next().kind, Event::NeedMore);
    Event event;
    for (std::size_t fed = 16; fed < big.size();) {
        char *const at = reader.space(room);
        // Without room n would be 0 and the loop would not end, so the test stops here.
        ASSERT_GT(room, 0u);
        const std::size_t n = std::min(room, big.size() - fed);
        std::memcpy(at, big.data() + fed, n);
        reader.commit(n);
        fed += n;
        // Asked after each piece, so the text must appear with the last byte and not before; the
        // event kept from the final round is checked below.
        event = reader.next();
        if (fed < big.size()) {
            ASSERT_EQ(event.kind, Event::NeedMore);
        }
    }
    EXPECT_EQ(event.kind, Event::Text);
    EXPECT_EQ(event.payload, large);
}

// A peer that announces a large frame and sends its bytes slowly makes the
// reader hold what it sent, not what it announced; and once the frame is
// handled, nothing at all.
TEST(WebSocketFrameCodec, BufferGrowsWithTheBytesAndIsGivenBackWhenIdle)
{
    const std::string payload = filled(4 << 20, 'z');
    const std::string bytes = frame(fin | text, payload);
    for (const Feed feed : {Feed::IntoSpace, Feed::Lent}) {
        SCOPED_TRACE(feed == Feed::Lent ? "lent" : "into space");
        // Twice the payload's 4 MiB, so the size limit does not refuse the frame and the buffer's
        // growth is what gets tested.
        OrvWebSocketFrameReader reader(8 << 20);
        std::string shared;
        std::size_t fed = 0;
        const auto feedSome = [&](std::size_t n) {
            // Cut to what is left, so a caller may ask for more than remains.
            n = std::min(n, bytes.size() - fed);
            if (feed == Feed::Lent) {
                shared.assign(bytes, fed, n);
                reader.receive(shared.data(), n);
                fed += n;
                return;
            }
            // Fills whatever room is offered until n bytes are in, without calling next() in
            // between.
            while (n > 0) {
                std::size_t room = 0;
                char *const at = reader.space(room);
                const std::size_t m = std::min(room, n);
                std::memcpy(at, bytes.data() + fed, m);
                reader.commit(m);
                fed += m;
                n -= m;
            }
        };
        for (const std::size_t sent : {std::size_t(20), std::size_t(1000), std::size_t(100 * 1024)}) {
            // The sizes are running totals, so the steps feed 20, then 980, then 101400 bytes.
            feedSome(sent - fed);
            EXPECT_EQ(reader.next().kind, Event::NeedMore);
            // Twice what arrived, or one read's chunk, at most: never 4 MiB.
            EXPECT_LE(reader.bufferedCapacity(), std::max<std::size_t>(2 * sent, 16 * 1024)) << sent << " bytes sent";
        }
        feedSome(bytes.size());
        const Event event = reader.next();
        ASSERT_EQ(event.kind, Event::Text);
        // Read before the next call to next(), after which the reader is expected to have let its
        // buffer go.
        EXPECT_EQ(event.payload.size(), payload.size());
        // This call finds nothing left to parse, and the capacity is checked after it because the
        // payload of the event before may still lie in the buffer.
        EXPECT_EQ(reader.next().kind, Event::NeedMore);
        EXPECT_EQ(reader.bufferedCapacity(), 0u) << "an idle reader keeps no buffer";
    }
}

} // namespace
