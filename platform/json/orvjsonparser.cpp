// The JSON parser: one pass over the text, each value written straight into
// its final slot.
//
// There is no recursion: open containers are frames on an explicit stack,
// and their elements wait on a value (or member) stack until the container
// closes and they move into one exactly sized block. The stacks live in
// per-thread scratch storage, so parsing a message allocates nothing but
// the blocks of its containers, longer strings and longer keys.
#include "platform/json/orvjson_p.h"

#include "platform/base/orvutf8_p.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace OrvJsonPrivate {
namespace {

using Member = OrvJsonObject::Member;
using ParseError = OrvJsonParseError::ParseError;

bool isWhitespace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isDigit(char c)
{
    return unsigned(c - '0') < 10;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Skips string bytes that need no attention: all but '"', '\\', control
// characters and non-ASCII bytes.
const char *skipPlain(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i blank = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // The signed comparison also catches the bytes from 0x80 up.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                             _mm_cmplt_epi8(chunk, blank));
        const int mask = _mm_movemask_epi8(special);
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            return p;
    }
    return end;
}

std::uint64_t keyPrefix(std::string_view key, const char *textEnd)
{
    std::uint64_t bytes = 0;
    if (key.size() >= 8 || textEnd - key.data() >= 8) {
        std::memcpy(&bytes, key.data(), 8);
        if constexpr (std::endian::native == std::endian::little)
            bytes = __builtin_bswap64(bytes);
        if (key.size() < 8)
            bytes &= ~(~std::uint64_t(0) >> (8 * key.size()));
    } else {
        for (size_t i = 0; i < key.size(); ++i)
            bytes |= std::uint64_t(static_cast<unsigned char>(key[i])) << (56 - 8 * i);
    }
    return bytes;
}

// A stack whose items leave by a copy of their bytes: a JSON value holds no
// pointer into itself, so it can move to its block without a move
// constructor here and a destructor there.
template<typename T>
class RelocatingStack
{
public:
    RelocatingStack() = default;
    RelocatingStack(const RelocatingStack &) = delete;
    RelocatingStack &operator=(const RelocatingStack &) = delete;
    ~RelocatingStack() { releaseMemory(); }

    size_t size() const noexcept { return m_size; }
    size_t capacity() const noexcept { return m_capacity; }
    T *data() noexcept { return m_items; }
    T &back() noexcept { return m_items[m_size - 1]; }
    T &emplace_back()
    {
        if (m_size == m_capacity)
            grow();
        return *new (m_items + m_size++) T();
    }
    // Moves the items from `start` on to uninitialised memory at `to`.
    void relocateTail(size_t start, T *to) noexcept
    {
        std::memcpy(static_cast<void *>(to), static_cast<const void *>(m_items + start), (m_size - start) * sizeof(T));
        m_size = start;
    }
    // Forgets the items from `start` on, whose contents have been moved out bytewise.
    void forgetTail(size_t start) noexcept { m_size = start; }
    void truncate(size_t n) noexcept
    {
        std::destroy(m_items + n, m_items + m_size);
        m_size = n;
    }
    void releaseMemory() noexcept
    {
        truncate(0);
        ::operator delete(m_items);
        m_items = nullptr;
        m_capacity = 0;
    }

private:
    void grow()
    {
        const size_t capacity = std::max<size_t>(64, m_capacity * 2);
        T *fresh = static_cast<T *>(::operator new(capacity * sizeof(T)));
        if (m_size)
            std::memcpy(static_cast<void *>(fresh), static_cast<const void *>(m_items), m_size * sizeof(T));
        ::operator delete(m_items);
        m_items = fresh;
        m_capacity = capacity;
    }

    T *m_items = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Working storage of the parser, kept per thread and reused.
struct Scratch
{
    struct Frame
    {
        size_t start; // first index of this container's items on its stack
        bool object;
        // The arena's blocks made before the container opened: when none is
        // made until it closes, its items hold none.
        std::uint32_t blocksBefore;
    };
    std::vector<Frame> frames;
    RelocatingStack<OrvJsonValue> values; // elements of the open arrays
    // Members of the open objects, their keys already in final form, so
    // that an object whose keys arrive in order moves into its block in
    // one copy.
    RelocatingStack<Member> members;
    // Beside each member, the first 8 bytes of its key, big-endian and
    // padded with zeros: where two differ they order the keys as the bytes do.
    RelocatingStack<std::uint64_t> prefixes;
    std::vector<std::uint32_t> order; // members of a large closing object, sorted
    std::string text;                 // a string with escapes, decoded

    // Drops what a failed parse left and gives back memory a huge document took.
    void reset()
    {
        frames.clear();
        values.truncate(0);
        members.truncate(0);
        prefixes.truncate(0);
        constexpr size_t keptItems = 16384;
        if (values.capacity() > keptItems)
            values.releaseMemory();
        if (members.capacity() > keptItems)
            members.releaseMemory();
        if (prefixes.capacity() > keptItems)
            prefixes.releaseMemory();
        if (order.capacity() > keptItems)
            std::vector<std::uint32_t>().swap(order);
        if (text.capacity() > keptItems * 16)
            std::string().swap(text);
    }
};

class Parser
{
public:
    Parser(std::string_view text, Scratch &scratch)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_s(scratch)
    {
    }
    ~Parser()
    {
        if (m_arena)
            m_arena->finish();
    }

    OrvJsonValue run();
    OrvJsonParseError error() const
    {
        OrvJsonParseError e;
        e.error = m_error;
        e.offset = m_error == OrvJsonParseError::NoError ? 0 : int(m_errorAt - m_begin);
        return e;
    }

private:
    enum class Step { Failed, Complete, Opened };

    bool fail(ParseError error, const char *at)
    {
        m_error = error;
        m_errorAt = at;
        return false;
    }
    // A container closed right after a comma: the error is at the comma.
    bool trailingComma()
    {
        const char *comma = m_p - 1;
        while (isWhitespace(*comma))
            --comma;
        return fail(OrvJsonParseError::TrailingComma, comma);
    }
    ParseError unterminatedHere() const
    {
        if (m_depth == 0)
            return OrvJsonParseError::EmptyDocument;
        return m_inObject ? OrvJsonParseError::UnterminatedObject : OrvJsonParseError::UnterminatedArray;
    }
    void skipWhitespace()
    {
        // Compact text has none: one test to see that.
        if (m_p < m_end && static_cast<unsigned char>(*m_p) <= ' ') [[unlikely]] {
            while (m_p < m_end && isWhitespace(*m_p))
                ++m_p;
        }
    }

    OrvJsonValue &closedSlot();
    // Closes the innermost container's frame and gives it.
    Scratch::Frame popFrame()
    {
        const Scratch::Frame frame = m_s.frames.back();
        m_s.frames.pop_back();
        --m_depth;
        m_inObject = m_depth > 0 && m_s.frames.back().object;
        return frame;
    }
    // A document has fewer blocks than bytes, which INT_MAX bounds.
    std::uint32_t blocksMade() const noexcept { return m_arena ? std::uint32_t(m_arena->blocksMade()) : 0; }
    // A block none of whose items holds a block needs no look inside when it goes.
    bool holdsNoBlock(const Scratch::Frame &frame) const noexcept { return blocksMade() == frame.blocksBefore; }
    Step valueOrOpen(OrvJsonValue &slot);
    bool memberName();
    bool literal(std::string_view word);
    bool number(double &out);
    bool string(std::string_view &out)
    {
        // Most strings hold nothing but plain bytes: no call, no registers saved.
        const char *const start = m_p + 1;
        const char *const p = skipPlain(start, m_end);
        if (p != m_end && *p == '"') {
            out = std::string_view(start, size_t(p - start));
            m_p = p + 1;
            return true;
        }
        return specialString(p, out);
    }
    bool specialString(const char *p, std::string_view &out);
    bool escape(const char *&p, std::string &out);
    bool hex4(const char *p, unsigned &out) const;
    void closeArray();
    void closeObject();
    ObjectData *closeUnordered(size_t start, size_t count, const std::uint64_t *prefixes);
    // Valid UTF-8 into a target that holds no block; `inText` tells that
    // it views the text being parsed, where a fixed-size read may run on.
    void setString(OrvJsonValue &target, std::string_view validUtf8, bool inText)
    {
        if (!Access::fitsInline(validUtf8))
            Access::setText(target, validUtf8, arena());
        else if (inText && size_t(m_end - validUtf8.data()) >= Access::shortTextRead())
            Access::setShortText(target, validUtf8);
        else
            Access::setText(target, validUtf8);
    }
    Arena &arena()
    {
        // Made on first need: a lone scalar or an empty container needs none.
        // Parsed values take more room than their text, a short message
        // relatively more (a member of a few bytes takes 48).
        if (!m_arena)
            m_arena = Arena::create(size_t(m_end - m_begin) * 2 + 512);
        return *m_arena;
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    Scratch &m_s;
    ParseError m_error = OrvJsonParseError::NoError;
    const char *m_errorAt = nullptr;
    Arena *m_arena = nullptr;
    // The frames' count and the innermost one's kind, at hand without a
    // look at the frames.
    size_t m_depth = 0;
    bool m_inObject = false;
    OrvJsonValue m_result;
};

OrvJsonValue Parser::run()
{
    if (m_end - m_begin > INT_MAX) {
        fail(OrvJsonParseError::DocumentTooLarge, m_begin);
        return OrvJsonValue(OrvJsonValue::Undefined);
    }
    skipWhitespace();
    OrvJsonValue *slot = &m_result; // where the next value goes
    for (;;) {
        const Step step = valueOrOpen(*slot);
        if (step == Step::Failed)
            return OrvJsonValue(OrvJsonValue::Undefined);
        if (step == Step::Opened) {
            // m_p is at the first element or member value
            slot = m_inObject ? &m_s.members.back().value : &m_s.values.emplace_back();
            continue;
        }
        // A complete value: read what follows, closing as many containers as
        // the text closes.
        for (;;) {
            if (m_depth == 0) {
                skipWhitespace();
                if (m_p != m_end) {
                    fail(OrvJsonParseError::GarbageAtEnd, m_p);
                    return OrvJsonValue(OrvJsonValue::Undefined);
                }
                return std::move(m_result);
            }
            const bool inObject = m_inObject;
            skipWhitespace();
            if (m_p == m_end) {
                fail(unterminatedHere(), m_p);
                return OrvJsonValue(OrvJsonValue::Undefined);
            }
            const char c = *m_p;
            if (c == (inObject ? '}' : ']')) {
                ++m_p;
                inObject ? closeObject() : closeArray();
                continue;
            }
            if (c != ',') {
                fail(OrvJsonParseError::MissingValueSeparator, m_p);
                return OrvJsonValue(OrvJsonValue::Undefined);
            }
            ++m_p;
            skipWhitespace(); // a closing bracket next is caught where the value or name is missing
            if (inObject) {
                if (!memberName())
                    return OrvJsonValue(OrvJsonValue::Undefined);
                slot = &m_s.members.back().value;
            } else {
                slot = &m_s.values.emplace_back();
            }
            break; // on to the next value
        }
    }
}

// The slot of the container that has just been closed, in its parent.
OrvJsonValue &Parser::closedSlot()
{
    if (m_depth == 0)
        return m_result;
    if (m_inObject)
        return m_s.members.back().value;
    return m_s.values.back();
}

// Reads the value at m_p (white space skipped) into slot, which holds null,
// or, for '[' and '{', opens the container and stops before its first value.
Parser::Step Parser::valueOrOpen(OrvJsonValue &slot)
{
    if (m_p == m_end) {
        fail(unterminatedHere(), m_p);
        return Step::Failed;
    }
    switch (*m_p) {
    case '[':
    case '{': {
        const bool object = *m_p == '{';
        if (m_depth >= size_t(OrvJsonDocument::MaximumDepth)) {
            fail(OrvJsonParseError::DeepNesting, m_p);
            return Step::Failed;
        }
        ++m_p;
        m_s.frames.push_back({object ? m_s.members.size() : m_s.values.size(), object, blocksMade()});
        ++m_depth;
        m_inObject = object;
        skipWhitespace();
        if (m_p < m_end && *m_p == (object ? '}' : ']')) {
            ++m_p;
            object ? closeObject() : closeArray();
            return Step::Complete;
        }
        if (object && !memberName())
            return Step::Failed;
        return Step::Opened;
    }
    case '"': {
        std::string_view text;
        if (!string(text))
            return Step::Failed;
        setString(slot, text, text.data() != m_s.text.data());
        return Step::Complete;
    }
    case 't':
        if (!literal("true"))
            return Step::Failed;
        Access::setBool(slot, true);
        return Step::Complete;
    case 'f':
        if (!literal("false"))
            return Step::Failed;
        Access::setBool(slot, false);
        return Step::Complete;
    case 'n':
        if (!literal("null"))
            return Step::Failed;
        return Step::Complete;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
        double d;
        if (!number(d))
            return Step::Failed;
        Access::setNumber(slot, d);
        return Step::Complete;
    }
    case ']':
        // Only reached after a comma: an array's first element takes the
        // bracket as the array's end.
        if (m_depth > 0 && !m_inObject) {
            trailingComma();
            return Step::Failed;
        }
        fail(OrvJsonParseError::IllegalValue, m_p);
        return Step::Failed;
    default:
        fail(OrvJsonParseError::IllegalValue, m_p);
        return Step::Failed;
    }
}

// Reads `"name" :` and opens a member for the value that follows.
bool Parser::memberName()
{
    if (m_p == m_end)
        return fail(OrvJsonParseError::UnterminatedObject, m_p);
    if (*m_p != '"') {
        // Only reached after a comma: a '}' right after '{' closes the object.
        if (*m_p == '}')
            return trailingComma();
        return fail(OrvJsonParseError::MissingMemberName, m_p);
    }
    std::string_view key;
    if (!string(key))
        return false;
    if (key.size() > std::numeric_limits<std::uint32_t>::max())
        return fail(OrvJsonParseError::DocumentTooLarge, m_p);
    m_s.prefixes.emplace_back() = keyPrefix(key, m_end);
    Member &member = m_s.members.emplace_back();
    setString(Access::text(member.key), key, key.data() != m_s.text.data());
    skipWhitespace();
    if (m_p == m_end)
        return fail(OrvJsonParseError::UnterminatedObject, m_p);
    if (*m_p != ':')
        return fail(OrvJsonParseError::MissingNameSeparator, m_p);
    ++m_p;
    skipWhitespace();
    return true;
}

bool Parser::literal(std::string_view word)
{
    if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
        return fail(OrvJsonParseError::IllegalValue, m_p);
    m_p += word.size();
    return true;
}

// What a number too big or too small for a double means: ±infinity when its
// magnitude is above 1, ±0 below (the way JavaScript reads such text).
double outOfRange(const char *intStart, const char *intEnd, const char *end, bool negative)
{
    long long magnitude = 0; // decimal exponent of the first significant digit, roughly
    const char *p = intEnd;
    if (*intStart != '0') {
        magnitude = intEnd - intStart;
    } else if (p < end && *p == '.') {
        ++p;
        while (p < end && *p == '0') {
            --magnitude;
            ++p;
        }
    }
    while (p < end && (*p | 0x20) != 'e')
        ++p;
    if (p < end) {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        long long exponent = 0;
        for (; p < end; ++p)
            exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1'000'000'000);
        magnitude += negativeExponent ? -exponent : exponent;
    }
    const double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
}

bool Parser::number(double &out)
{
    const char *const start = m_p;
    const char *p = m_p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (p == m_end || !isDigit(*p))
        return fail(OrvJsonParseError::IllegalNumber, p);
    const char *const intStart = p;
    // The digits' value, read on the way; it only counts up to 15 digits,
    // where it is exact (beyond, it may wrap and goes unused).
    std::uint64_t n = 0;
    if (*p == '0') {
        ++p;
        if (p < m_end && isDigit(*p))
            return fail(OrvJsonParseError::IllegalNumber, p); // no leading zeros
    } else {
        while (p < m_end && isDigit(*p))
            n = n * 10 + std::uint64_t(*p++ - '0');
    }
    const char *const intEnd = p;
    bool integral = true;
    const char *fractionEnd = intEnd;
    if (p < m_end && *p == '.') {
        ++p;
        if (p == m_end || !isDigit(*p))
            return fail(OrvJsonParseError::IllegalNumber, p);
        while (p < m_end && isDigit(*p))
            n = n * 10 + std::uint64_t(*p++ - '0');
        integral = false;
        fractionEnd = p;
    }
    bool exponent = false;
    if (p < m_end && (*p | 0x20) == 'e') {
        exponent = true;
        ++p;
        if (p < m_end && (*p == '+' || *p == '-'))
            ++p;
        if (p == m_end || !isDigit(*p))
            return fail(OrvJsonParseError::IllegalNumber, p);
        while (p < m_end && isDigit(*p))
            ++p;
        integral = false;
    }
    m_p = p;
    // Up to 15 digits an integer is exact in a double: no need for the general reader.
    if (integral && intEnd - intStart <= 15) {
        out = negative ? -double(n) : double(n);
        return true;
    }
    // A decimal of up to 15 digits and no exponent is m / 10^k with both
    // exact in a double, and one division rounds correctly: the same double
    // the general reader gives (where doubles are computed as doubles, not
    // in a wider format that would round twice).
    const std::ptrdiff_t fractionDigits = fractionEnd - intEnd - 1;
    if (FLT_EVAL_METHOD == 0 && !exponent && fractionDigits > 0 && (intEnd - intStart) + fractionDigits <= 15) {
        static constexpr double powersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double magnitude = double(n) / powersOfTen[fractionDigits];
        out = negative ? -magnitude : magnitude;
        return true;
    }
    const auto [ptr, ec] = std::from_chars(start, p, out);
    if (ec == std::errc::result_out_of_range)
        out = outOfRange(intStart, intEnd, p, negative);
    else if (ec != std::errc() || ptr != p)
        return fail(OrvJsonParseError::IllegalNumber, start);
    return true;
}

bool Parser::hex4(const char *p, unsigned &out) const
{
    if (m_end - p < 4)
        return false;
    unsigned u = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hexDigit(p[k]);
        if (digit < 0)
            return false;
        u = u << 4 | unsigned(digit);
    }
    out = u;
    return true;
}

// Decodes the escape at p (a backslash) onto out and moves p past it.
bool Parser::escape(const char *&p, std::string &out)
{
    const char *const backslash = p;
    if (m_end - p < 2)
        return fail(OrvJsonParseError::UnterminatedString, m_end);
    char decoded;
    switch (p[1]) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': {
        unsigned unit;
        if (!hex4(p + 2, unit))
            return fail(OrvJsonParseError::IllegalEscapeSequence, backslash);
        p += 6;
        char32_t cp = unit;
        if (OrvUtf8::isHighSurrogate(unit)) {
            unsigned low;
            if (m_end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex4(p + 2, low) && OrvUtf8::isLowSurrogate(low)) {
                cp = OrvUtf8::combineSurrogates(unit, low);
                p += 6;
            } else {
                cp = OrvUtf8::ReplacementCharacter; // a high surrogate without its low half
            }
        } else if (OrvUtf8::isLowSurrogate(unit)) {
            cp = OrvUtf8::ReplacementCharacter; // a low surrogate alone
        }
        OrvUtf8::append(out, cp);
        return true;
    }
    default:
        return fail(OrvJsonParseError::IllegalEscapeSequence, backslash);
    }
    out.push_back(decoded);
    p += 2;
    return true;
}

// Reads the string at m_p (a quote) on from p, its first byte that is not
// plain. The result views the text itself when the string has no escapes,
// the scratch buffer otherwise, and is valid UTF-8 either way: malformed
// bytes become U+FFFD.
__attribute__((noinline)) bool Parser::specialString(const char *p, std::string_view &out)
{
    const char *const start = m_p + 1;
    for (;;) {
        if (p == m_end)
            return fail(OrvJsonParseError::UnterminatedString, p);
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            out = std::string_view(start, size_t(p - start));
            m_p = p + 1;
            return true;
        }
        if (c < 0x80)
            break;
        const int length = OrvUtf8::wellFormedLength(p, m_end);
        if (!length)
            break;
        p = skipPlain(p + length, m_end);
    }

    std::string &buffer = m_s.text;
    buffer.assign(start, p);
    bool malformed = false;
    for (;;) {
        const char *run = p;
        p = skipPlain(p, m_end);
        buffer.append(run, p);
        if (p == m_end)
            return fail(OrvJsonParseError::UnterminatedString, p);
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            break;
        }
        if (c == '\\') {
            if (!escape(p, buffer))
                return false;
            continue;
        }
        if (c < 0x20)
            return fail(OrvJsonParseError::IllegalControlCharacter, p);
        int length = OrvUtf8::wellFormedLength(p, m_end);
        if (!length) {
            malformed = true;
            length = 1;
        }
        buffer.append(p, size_t(length));
        p += length;
    }
    m_p = p;
    if (malformed)
        buffer = OrvString::fromUtf8(buffer).toStdString();
    out = buffer;
    return true;
}

void Parser::closeArray()
{
    const Scratch::Frame frame = popFrame();
    const size_t start = frame.start;
    const size_t count = m_s.values.size() - start;
    ArrayData *data = nullptr;
    if (count > 0) {
        const bool leaf = holdsNoBlock(frame);
        data = ArrayData::allocate(orvsizetype(count), arena());
        if (leaf)
            data->capacity = ArrayData::InArenaLeaf;
        m_s.values.relocateTail(start, data->items());
        data->size = orvsizetype(count);
    }
    Access::setArray(closedSlot(), data);
}

// The order of a message's few members when their 8-byte prefixes differ,
// which then decide it alone: sorted in registers, without a look at the
// keys. False when two prefixes are equal (the caller compares keys).
constexpr size_t mostOrderedByPrefix = 16;
bool orderByPrefix(const std::uint64_t *prefixes, size_t count, std::uint32_t *order)
{
    constexpr size_t most = mostOrderedByPrefix;
    if (count > most)
        return false;
    std::uint64_t prefix[most];
    for (size_t i = 0; i < count; ++i) {
        const std::uint64_t p = prefixes[i];
        size_t j = i;
        for (; j > 0 && p < prefix[j - 1]; --j) {
            prefix[j] = prefix[j - 1];
            order[j] = order[j - 1];
        }
        if (j > 0 && p == prefix[j - 1])
            return false;
        prefix[j] = p;
        order[j] = std::uint32_t(i);
    }
    return true;
}

void Parser::closeObject()
{
    const Scratch::Frame frame = popFrame();
    const size_t start = frame.start;
    const size_t count = m_s.members.size() - start;
    ObjectData *data = nullptr;
    if (count > 0) {
        const bool leaf = holdsNoBlock(frame);
        const std::uint64_t *const prefixes = m_s.prefixes.data() + start;
        size_t ascending = 1;
        while (ascending < count && prefixes[ascending - 1] < prefixes[ascending])
            ++ascending;
        if (ascending == count) {
            // The usual case for text we wrote ourselves: keys in order, none twice.
            data = ObjectData::allocate(orvsizetype(count), arena());
            m_s.members.relocateTail(start, data->items());
            data->size = orvsizetype(count);
        } else {
            data = closeUnordered(start, count, prefixes);
        }
        if (leaf)
            data->capacity = ObjectData::InArenaLeaf;
        m_s.prefixes.forgetTail(start);
    }
    Access::setObject(closedSlot(), data);
}

ObjectData *Parser::closeUnordered(size_t start, size_t count, const std::uint64_t *prefixes)
{
    Member *const pending = m_s.members.data() + start;
    std::uint32_t few[mostOrderedByPrefix];
    std::uint32_t *order = few;
    if (count > mostOrderedByPrefix) {
        m_s.order.resize(count);
        order = m_s.order.data();
    }
    const auto less = [pending, prefixes](std::uint32_t a, std::uint32_t b) {
        if (prefixes[a] != prefixes[b])
            return prefixes[a] < prefixes[b];
        const std::string_view x = pending[a].key.utf8View();
        const std::string_view y = pending[b].key.utf8View();
        return (x.size() > 8 || y.size() > 8 || x.size() != y.size()) && keyLess(x, y);
    };
    const auto equal = [pending, prefixes](std::uint32_t a, std::uint32_t b) {
        if (prefixes[a] != prefixes[b])
            return false;
        const std::string_view x = pending[a].key.utf8View();
        const std::string_view y = pending[b].key.utf8View();
        return x.size() == y.size() && (x.size() <= 8 || x == y);
    };
    orvsizetype kept = orvsizetype(count);
    if (!orderByPrefix(prefixes, count, order))
        kept = memberOrder(orvsizetype(count), less, equal, order);
    ObjectData *const data = ObjectData::allocate(kept, arena());
    Member *const items = data->items();
    if (size_t(kept) == count) {
        for (size_t i = 0; i < count; ++i)
            std::memcpy(static_cast<void *>(items + i), static_cast<const void *>(pending + order[i]), sizeof(Member));
        m_s.members.forgetTail(start); // every member moved out bytewise
    } else {
        for (orvsizetype i = 0; i < kept; ++i)
            new (items + i) Member(std::move(pending[order[size_t(i)]]));
        m_s.members.truncate(start);
    }
    data->size = kept;
    return data;
}

// A plain pointer per thread is one instruction away; the owner beside it
// only frees the storage when the thread ends.
thread_local Scratch *threadScratch ORV_FAST_TLS = nullptr;
thread_local bool threadScratchGone ORV_FAST_TLS = false;

struct ScratchOwner
{
    Scratch scratch;
    ScratchOwner() { threadScratch = &scratch; }
    ~ScratchOwner()
    {
        threadScratch = nullptr;
        threadScratchGone = true;
    }
};

// Null once the thread's storage is gone (a parse from a destructor run at
// the thread's end): the caller then brings its own.
Scratch *scratchOfThisThread()
{
    if (Scratch *s = threadScratch)
        return s;
    if (threadScratchGone)
        return nullptr;
    thread_local ScratchOwner owner;
    return &owner.scratch;
}

OrvJsonValue parseWith(std::string_view text, Scratch &scratch, OrvJsonParseError *error)
{
    // Made in the caller's slot: a value assigned in pieces and soon read
    // whole stalls the read.
    Parser parser(text, scratch);
    OrvJsonValue value = parser.run();
    scratch.reset();
    if (error)
        *error = parser.error();
    return value;
}

} // namespace

OrvJsonValue parse(std::string_view text, OrvJsonParseError *error)
{
    if (Scratch *scratch = scratchOfThisThread())
        return parseWith(text, *scratch, error);
    Scratch own;
    return parseWith(text, own, error);
}

} // namespace OrvJsonPrivate
