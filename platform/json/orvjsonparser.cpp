// The JSON parser: one pass over the text, each value written straight into
// its final slot.
//
// There is no recursion: open containers are frames on an explicit stack,
// and their elements wait on a value (or member) stack until the container
// closes and they move into one exactly sized block. The stacks live in
// per-thread scratch storage, so parsing a message allocates nothing but
// the blocks of its containers, longer strings and longer keys.
//
// A text of up to paddedTextLimit bytes is read from a copy followed by
// zero bytes: every scan then stops at the first of them without a test for
// the end, and fixed-size reads may run past a token. Only where a zero
// byte is met does the parser ask whether it is the end. The copy costs
// less than the tests it saves, also for a large document. Longer texts
// are read in place, each read tested against the end.
#include "platform/json/orvjson_p.h"

#include "platform/base/orvhex_p.h"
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

bool isWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool isDigit(char c) { return unsigned(c - '0') < 10; }

// Skips string bytes that need no attention: all but '"', '\\', control
// characters and non-ASCII bytes. Padded: the text ends in a zero byte with
// room for a 16-byte read beyond it, and the zero stops the scan.
template<bool Padded>
const char *skipPlain(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i blank = _mm_set1_epi8(0x20);
    while (Padded || end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // The signed comparison also catches the bytes from 0x80 up.
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), _mm_cmplt_epi8(chunk, blank));
        const int mask = _mm_movemask_epi8(special);
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; Padded || p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            return p;
    }
    return end;
}

// The first 8 bytes of a key, big-endian and padded with zeros; `wide`
// tells that 8 bytes may be read from where the key starts.
std::uint64_t keyPrefix(std::string_view key, bool wide)
{
    std::uint64_t bytes = 0;
    if (wide || key.size() >= 8) {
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
// constructor here and a destructor there. Items are pushed unconstructed;
// the parser writes each one whole before the container that holds it
// closes. Beside each item it can keep a second one, of type `Side`.
template<typename T, typename Side = char>
class RelocatingStack
{
public:
    static constexpr bool hasSide = !std::is_same_v<Side, char>;

    RelocatingStack() = default;
    RelocatingStack(const RelocatingStack &) = delete;
    RelocatingStack &operator=(const RelocatingStack &) = delete;
    ~RelocatingStack() { releaseMemory(); }

    size_t size() const noexcept { return m_size; }
    size_t capacity() const noexcept { return m_capacity; }
    T *data() noexcept { return m_items; }
    Side *side() noexcept { return m_side; }
    T &back() noexcept { return m_items[m_size - 1]; }
    // Room for one more item, not constructed.
    T *push()
    {
        if (m_size == m_capacity) [[unlikely]]
            grow();
        return m_items + m_size++;
    }
    T *push(Side side)
    {
        if (m_size == m_capacity) [[unlikely]]
            grow();
        m_side[m_size] = side;
        return m_items + m_size++;
    }
    // Moves the items from `start` on to uninitialised memory at `to`.
    void relocateTail(size_t start, T *to) noexcept
    {
        std::memcpy(static_cast<void *>(to), static_cast<const void *>(m_items + start), (m_size - start) * sizeof(T));
        m_size = start;
    }
    // Forgets the items from `start` on, whose contents have been moved out
    // bytewise or belong to memory that goes as a whole.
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
        ::operator delete(m_side);
        m_items = nullptr;
        m_side = nullptr;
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
        if constexpr (hasSide) {
            Side *side = static_cast<Side *>(::operator new(capacity * sizeof(Side)));
            if (m_size)
                std::memcpy(static_cast<void *>(side), static_cast<const void *>(m_side), m_size * sizeof(Side));
            ::operator delete(m_side);
            m_side = side;
        }
        m_capacity = capacity;
    }

    T *m_items = nullptr;
    Side *m_side = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Bytes readable after the end of a padded copy, the first one zero.
constexpr size_t textPadding = 64;

// Working storage of the parser, kept per thread and reused.
struct Scratch
{
    struct Frame
    {
        size_t start; // first index of this container's items on its stack
        // The arena's blocks made before the container opened: when none is
        // made until it closes, its items hold none.
        std::uint32_t blocksBefore;
        bool object;
    };
    Frame frames[OrvJsonDocument::MaximumDepth];
    RelocatingStack<OrvJsonValue> values; // elements of the open arrays
    // Members of the open objects, their keys already in final form, so
    // that an object whose keys arrive in order moves into its block in
    // one copy. Beside each member, the first 8 bytes of its key, big-endian
    // and padded with zeros: where two differ they order the keys as the
    // bytes do.
    RelocatingStack<Member, std::uint64_t> members;
    std::vector<std::uint32_t> order; // members of a large closing object, sorted
    std::string text;                 // a string with escapes, decoded
    // The padded copy of a text.
    std::unique_ptr<char[]> copy;
    size_t copyCapacity = 0;

    const char *paddedCopy(std::string_view text)
    {
        if (copyCapacity < text.size() + textPadding) {
            copyCapacity = std::max<size_t>(4096, text.size() + textPadding);
            copy.reset(new char[copyCapacity]);
        }
        std::memcpy(copy.get(), text.data(), text.size());
        std::memset(copy.get() + text.size(), 0, textPadding);
        return copy.get();
    }

    // Gives back memory a huge document took.
    void reset()
    {
        constexpr size_t keptItems = 16384;
        if (values.capacity() > keptItems)
            values.releaseMemory();
        if (members.capacity() > keptItems)
            members.releaseMemory();
        if (order.capacity() > keptItems)
            std::vector<std::uint32_t>().swap(order);
        if (text.capacity() > keptItems * 16)
            std::string().swap(text);
        if (copyCapacity > keptItems * 64 + textPadding) {
            copy.reset();
            copyCapacity = 0;
        }
    }
};

// Where each of a message's few members goes when their 8-byte prefixes
// differ, which then decide the order alone: a member's rank is the count
// of prefixes below its own, found without a branch and without a look at
// the keys. False when two prefixes are equal (their ranks then coincide;
// the caller compares keys).
constexpr size_t mostRankedByPrefix = 16;
bool rankByPrefix(const std::uint64_t *prefixes, size_t count, std::uint32_t *rank)
{
    if (count > mostRankedByPrefix)
        return false;
    std::uint32_t taken = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::uint64_t prefix = prefixes[i];
        std::uint32_t below = 0;
        for (size_t j = 0; j < count; ++j)
            below += prefixes[j] < prefix;
        rank[i] = below;
        taken |= std::uint32_t(1) << below;
    }
    return taken == (std::uint32_t(1) << count) - 1;
}

template<bool Padded>
class Parser
{
public:
    Parser(std::string_view text, Scratch &scratch)
        : m_begin(text.data()), m_end(text.data() + text.size()), m_s(scratch)
    {
    }
    ~Parser()
    {
        if (m_error != OrvJsonParseError::NoError) {
            // Every block made so far lives in the arena and is reachable
            // only from the stacks and the result: all go at once.
            m_s.values.forgetTail(0);
            m_s.members.forgetTail(0);
            Access::setNull(m_result);
            if (m_arena)
                m_arena->abandon();
        } else if (m_arena) {
            m_arena->finish();
        }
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
    bool fail(ParseError error, const char *at)
    {
        m_error = error;
        m_errorAt = at;
        return false;
    }
    // The byte at p, zero at the end.
    char at(const char *p) const noexcept
    {
        if constexpr (Padded)
            return *p;
        else
            return p < m_end ? *p : '\0';
    }
    // A container closed right after a comma: the error is at the comma.
    bool trailingComma(const char *p)
    {
        const char *comma = p - 1;
        while (isWhitespace(*comma))
            --comma;
        return fail(OrvJsonParseError::TrailingComma, comma);
    }
    const char *skipWhitespace(const char *p) const
    {
        // Compact text has none: one test to see that.
        if (static_cast<unsigned char>(at(p)) <= ' ') [[unlikely]] {
            while (isWhitespace(at(p)))
                ++p;
        }
        return p;
    }

    // A document has fewer blocks than bytes, which INT_MAX bounds.
    std::uint32_t blocksMade() const noexcept { return m_arena ? std::uint32_t(m_arena->blocksMade()) : 0; }
    // A block none of whose items holds a block needs no look inside when it goes.
    bool holdsNoBlock(const Scratch::Frame &frame) const noexcept { return blocksMade() == frame.blocksBefore; }
    bool literal(const char *&p, std::string_view word);
    bool number(const char *&p, double &out);
    // A string read: where the text goes on after it (null on failure) and
    // whether its bytes were decoded into the scratch buffer rather than
    // taken from the text as they are. Two words, returned in registers.
    struct StringEnd
    {
        const char *next;
        bool decoded;
    };
    // Reads the string at p (a quote) and moves p past it. Its bytes are
    // valid UTF-8: the text's own when there is no escape, the scratch
    // buffer's otherwise.
    bool string(const char *&p, std::string_view &out, bool &decoded)
    {
        // Most strings hold nothing but plain bytes: no call, no registers saved.
        const char *const start = p + 1;
        const char *const q = skipPlain<Padded>(start, m_end);
        if (at(q) == '"') [[likely]] {
            out = std::string_view(start, size_t(q - start));
            decoded = false;
            p = q + 1;
            return true;
        }
        const StringEnd end = specialString(start, q);
        if (!end.next)
            return false;
        decoded = end.decoded;
        out = decoded ? std::string_view(m_s.text) : std::string_view(start, size_t(end.next - 1 - start));
        p = end.next;
        return true;
    }
    StringEnd specialString(const char *start, const char *q);
    bool escape(const char *&p, std::string &out);
    bool hex4(const char *p, unsigned &out) const;
    ArrayData *closeArray(const Scratch::Frame &frame);
    ObjectData *closeObject(const Scratch::Frame &frame);
    ObjectData *closeUnordered(size_t start, size_t count, const std::uint64_t *prefixes);
    // Whether 16 bytes may be read from where `bytes` starts; a string of
    // the scratch buffer's is not.
    bool wideReadable(std::string_view bytes, bool decoded) const noexcept
    {
        if constexpr (Padded)
            return !decoded;
        else
            return !decoded && size_t(m_end - bytes.data()) >= Access::shortTextRead();
    }
    // Valid UTF-8 into a target that holds no block.
    void setString(OrvJsonValue &target, std::string_view validUtf8, bool wide)
    {
        if (!Access::fitsInline(validUtf8))
            Access::setText(target, validUtf8, arena());
        else if (wide)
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
    const char *m_end;
    Scratch &m_s;
    ParseError m_error = OrvJsonParseError::NoError;
    const char *m_errorAt = nullptr;
    Arena *m_arena = nullptr;
    OrvJsonValue m_result;
};

template<bool Padded>
OrvJsonValue Parser<Padded>::run()
{
    if (!Padded && m_end - m_begin > INT_MAX) {
        fail(OrvJsonParseError::DocumentTooLarge, m_begin);
        return OrvJsonValue(OrvJsonValue::Undefined);
    }
    const auto failed = [] { return OrvJsonValue(OrvJsonValue::Undefined); };
    // The hot state in registers: the read position, the open containers'
    // count and the innermost one's kind, and where the next value goes.
    const char *p = skipWhitespace(m_begin);
    size_t depth = 0;
    bool inObject = false;
    OrvJsonValue *slot = &m_result;
    Member *member;

value: // p is at a value, white space skipped
    // The most frequent first, by branches that learn the text's pattern.
    if (at(p) == '"') {
        std::string_view text;
        bool decoded;
        if (!string(p, text, decoded))
            return failed();
        setString(*slot, text, wideReadable(text, decoded));
        goto next;
    }
    if (isDigit(at(p)) || at(p) == '-') {
        double d;
        if (!number(p, d))
            return failed();
        Access::setNumber(*slot, d);
        goto next;
    }
    switch (at(p)) {
    case '{':
        if (depth >= size_t(OrvJsonDocument::MaximumDepth)) {
            fail(OrvJsonParseError::DeepNesting, p);
            return failed();
        }
        m_s.frames[depth++] = {m_s.members.size(), blocksMade(), true};
        inObject = true;
        p = skipWhitespace(p + 1);
        if (at(p) == '}') {
            ++p;
            goto closeObject;
        }
        goto name;
    case '[':
        if (depth >= size_t(OrvJsonDocument::MaximumDepth)) {
            fail(OrvJsonParseError::DeepNesting, p);
            return failed();
        }
        m_s.frames[depth++] = {m_s.values.size(), blocksMade(), false};
        inObject = false;
        p = skipWhitespace(p + 1);
        if (at(p) == ']') {
            ++p;
            goto closeArray;
        }
        slot = m_s.values.push();
        goto value;
    case 't':
        if (!literal(p, "true"))
            return failed();
        Access::setBool(*slot, true);
        break;
    case 'f':
        if (!literal(p, "false"))
            return failed();
        Access::setBool(*slot, false);
        break;
    case 'n':
        if (!literal(p, "null"))
            return failed();
        Access::setNull(*slot);
        break;
    case ']':
        // Only reached after a comma: an array's first element takes the
        // bracket as the array's end.
        if (depth > 0 && !inObject) {
            trailingComma(p);
            return failed();
        }
        fail(OrvJsonParseError::IllegalValue, p);
        return failed();
    case '\0':
        if (p == m_end) {
            fail(depth == 0 ? OrvJsonParseError::EmptyDocument
                 : inObject ? OrvJsonParseError::UnterminatedObject
                            : OrvJsonParseError::UnterminatedArray,
                 p);
            return failed();
        }
        [[fallthrough]];
    default:
        fail(OrvJsonParseError::IllegalValue, p);
        return failed();
    }

next: // a value is complete: read what follows
    if (depth == 0) {
        p = skipWhitespace(p);
        if (p != m_end) {
            fail(OrvJsonParseError::GarbageAtEnd, p);
            return failed();
        }
        return std::move(m_result);
    }
    p = skipWhitespace(p);
    if (inObject) {
        if (at(p) == ',') {
            // A closing bracket next is caught where the name is missing.
            p = skipWhitespace(p + 1);
            goto name;
        }
        if (at(p) == '}') {
            ++p;
            goto closeObject;
        }
        fail(p == m_end ? OrvJsonParseError::UnterminatedObject : OrvJsonParseError::MissingValueSeparator, p);
        return failed();
    }
    if (at(p) == ',') {
        p = skipWhitespace(p + 1);
        slot = m_s.values.push();
        goto value;
    }
    if (at(p) == ']') {
        ++p;
        goto closeArray;
    }
    fail(p == m_end ? OrvJsonParseError::UnterminatedArray : OrvJsonParseError::MissingValueSeparator, p);
    return failed();

name: // p is at `"name" :`, white space skipped
    if (at(p) != '"') {
        if (p == m_end)
            fail(OrvJsonParseError::UnterminatedObject, p);
        else if (*p == '}') // only reached after a comma: a '}' right after '{' closes the object
            trailingComma(p);
        else
            fail(OrvJsonParseError::MissingMemberName, p);
        return failed();
    }
    {
        std::string_view key;
        bool decoded;
        if (!string(p, key, decoded))
            return failed();
        const bool wide = wideReadable(key, decoded);
        member = m_s.members.push(keyPrefix(key, wide));
        setString(Access::text(member->key), key, wide);
    }
    p = skipWhitespace(p);
    if (at(p) != ':') {
        fail(p == m_end ? OrvJsonParseError::UnterminatedObject : OrvJsonParseError::MissingNameSeparator, p);
        return failed();
    }
    p = skipWhitespace(p + 1);
    slot = &member->value;
    goto value;

closeObject : {
    ObjectData *const data = closeObject(m_s.frames[--depth]);
    inObject = depth > 0 && m_s.frames[depth - 1].object;
    Access::setObject(depth == 0 ? m_result : inObject ? m_s.members.back().value : m_s.values.back(), data);
    goto next;
}
closeArray : {
    ArrayData *const data = closeArray(m_s.frames[--depth]);
    inObject = depth > 0 && m_s.frames[depth - 1].object;
    Access::setArray(depth == 0 ? m_result : inObject ? m_s.members.back().value : m_s.values.back(), data);
    goto next;
}
}

template<bool Padded>
bool Parser<Padded>::literal(const char *&p, std::string_view word)
{
    // Padded, the zero at the end stops the comparison in time.
    if ((!Padded && size_t(m_end - p) < word.size()) || std::string_view(p, word.size()) != word)
        return fail(OrvJsonParseError::IllegalValue, p);
    p += word.size();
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

template<bool Padded>
bool Parser<Padded>::number(const char *&position, double &out)
{
    const char *const start = position;
    const char *p = position;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (!isDigit(at(p)))
        return fail(OrvJsonParseError::IllegalNumber, p);
    const char *const intStart = p;
    // The digits' value, read on the way; it only counts up to 15 digits,
    // where it is exact (beyond, it may wrap and goes unused).
    std::uint64_t n = 0;
    if (*p == '0') {
        ++p;
        if (isDigit(at(p)))
            return fail(OrvJsonParseError::IllegalNumber, p); // no leading zeros
    } else {
        while (isDigit(at(p)))
            n = n * 10 + std::uint64_t(*p++ - '0');
    }
    const char *const intEnd = p;
    bool integral = true;
    const char *fractionEnd = intEnd;
    if (at(p) == '.') {
        ++p;
        if (!isDigit(at(p)))
            return fail(OrvJsonParseError::IllegalNumber, p);
        while (isDigit(at(p)))
            n = n * 10 + std::uint64_t(*p++ - '0');
        integral = false;
        fractionEnd = p;
    }
    bool exponent = false;
    if ((at(p) | 0x20) == 'e') {
        exponent = true;
        ++p;
        if (at(p) == '+' || at(p) == '-')
            ++p;
        if (!isDigit(at(p)))
            return fail(OrvJsonParseError::IllegalNumber, p);
        while (isDigit(at(p)))
            ++p;
        integral = false;
    }
    position = p;
    // Up to 15 digits an integer is exact in a double: no need for the general reader.
    if (integral && intEnd - intStart <= 15) {
        // Signed, which converts in one instruction: the value is below 2^53.
        const double magnitude = double(std::int64_t(n));
        out = negative ? -magnitude : magnitude;
        return true;
    }
    // A decimal of up to 15 digits and no exponent is m / 10^k with both
    // exact in a double, and one division rounds correctly: the same double
    // the general reader gives (where doubles are computed as doubles, not
    // in a wider format that would round twice).
    const std::ptrdiff_t fractionDigits = fractionEnd - intEnd - 1;
    if (FLT_EVAL_METHOD == 0 && !exponent && fractionDigits > 0 && (intEnd - intStart) + fractionDigits <= 15) {
        static constexpr double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double magnitude = double(std::int64_t(n)) / powersOfTen[fractionDigits];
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

template<bool Padded>
bool Parser<Padded>::hex4(const char *p, unsigned &out) const
{
    if (m_end - p < 4)
        return false;
    unsigned u = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = orvHexDigitValue(p[k]);
        if (digit < 0)
            return false;
        u = u << 4 | unsigned(digit);
    }
    out = u;
    return true;
}

// Decodes the escape at p (a backslash) onto out and moves p past it.
template<bool Padded>
bool Parser<Padded>::escape(const char *&p, std::string &out)
{
    const char *const backslash = p;
    if (m_end - p < 2)
        return fail(OrvJsonParseError::UnterminatedString, m_end);
    char decoded;
    switch (p[1]) {
    case '"':
        decoded = '"';
        break;
    case '\\':
        decoded = '\\';
        break;
    case '/':
        decoded = '/';
        break;
    case 'b':
        decoded = '\b';
        break;
    case 'f':
        decoded = '\f';
        break;
    case 'n':
        decoded = '\n';
        break;
    case 'r':
        decoded = '\r';
        break;
    case 't':
        decoded = '\t';
        break;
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

// The rest of string(): q is the string's first byte that is not plain.
// Malformed bytes become U+FFFD.
template<bool Padded>
__attribute__((noinline)) typename Parser<Padded>::StringEnd Parser<Padded>::specialString(const char *start,
                                                                                           const char *q)
{
    const char *p = q;
    for (;;) {
        if (p == m_end) {
            fail(OrvJsonParseError::UnterminatedString, p);
            return {nullptr, false};
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"')
            return {p + 1, false};
        if (c < 0x80)
            break;
        const int length = OrvUtf8::wellFormedLength(p, m_end);
        if (!length)
            break;
        p = skipPlain<Padded>(p + length, m_end);
    }

    std::string &buffer = m_s.text;
    buffer.assign(start, p);
    bool malformed = false;
    for (;;) {
        const char *run = p;
        p = skipPlain<Padded>(p, m_end);
        buffer.append(run, p);
        if (p == m_end) {
            fail(OrvJsonParseError::UnterminatedString, p);
            return {nullptr, false};
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            break;
        }
        if (c == '\\') {
            if (!escape(p, buffer))
                return {nullptr, false};
            continue;
        }
        if (c < 0x20) {
            fail(OrvJsonParseError::IllegalControlCharacter, p);
            return {nullptr, false};
        }
        int length = OrvUtf8::wellFormedLength(p, m_end);
        if (!length) {
            malformed = true;
            length = 1;
        }
        buffer.append(p, size_t(length));
        p += length;
    }
    if (malformed)
        buffer = OrvString::fromUtf8(buffer).toStdString();
    return {p, true};
}

template<bool Padded>
ArrayData *Parser<Padded>::closeArray(const Scratch::Frame &frame)
{
    const size_t start = frame.start;
    const size_t count = m_s.values.size() - start;
    if (count == 0)
        return nullptr;
    const bool leaf = holdsNoBlock(frame);
    ArrayData *const data = ArrayData::allocate(orvsizetype(count), arena());
    if (leaf)
        data->capacity = ArrayData::InArenaLeaf;
    m_s.values.relocateTail(start, data->items());
    data->size = orvsizetype(count);
    return data;
}

template<bool Padded>
ObjectData *Parser<Padded>::closeObject(const Scratch::Frame &frame)
{
    const size_t start = frame.start;
    const size_t count = m_s.members.size() - start;
    if (count == 0)
        return nullptr;
    const bool leaf = holdsNoBlock(frame);
    const std::uint64_t *const prefixes = m_s.members.side() + start;
    size_t ascending = 1;
    while (ascending < count && prefixes[ascending - 1] < prefixes[ascending])
        ++ascending;
    ObjectData *data;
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
    return data;
}

template<bool Padded>
ObjectData *Parser<Padded>::closeUnordered(size_t start, size_t count, const std::uint64_t *prefixes)
{
    Member *const pending = m_s.members.data() + start;
    std::uint32_t rank[mostRankedByPrefix];
    if (rankByPrefix(prefixes, count, rank)) {
        ObjectData *const data = ObjectData::allocate(orvsizetype(count), arena());
        Member *const items = data->items();
        for (size_t i = 0; i < count; ++i)
            std::memcpy(static_cast<void *>(items + rank[i]), static_cast<const void *>(pending + i), sizeof(Member));
        m_s.members.forgetTail(start); // every member moved out bytewise
        data->size = orvsizetype(count);
        return data;
    }
    std::uint32_t few[mostRankedByPrefix];
    std::uint32_t *order = few;
    if (count > mostRankedByPrefix) {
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
    const orvsizetype kept = memberOrder(orvsizetype(count), less, equal, order);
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

// Null once the thread's storage is gone (a parse from a destructor run at
// the thread's end): the caller then brings its own.
Scratch *scratchOfThisThread() { return OrvPerThread<Scratch>::get(); }

template<bool Padded>
OrvJsonValue parseAs(std::string_view text, Scratch &scratch, OrvJsonParseError *error)
{
    Parser<Padded> parser(text, scratch);
    OrvJsonValue value = parser.run();
    if (error)
        *error = parser.error();
    return value;
}

OrvJsonValue parseWith(std::string_view text, Scratch &scratch, OrvJsonParseError *error)
{
    // The values hold no pointer into the text (short strings and keys are
    // copied inline, longer ones into the arena), so the copy may go or be
    // reused once the parse is done.
    OrvJsonValue value = text.size() <= paddedTextLimit
                             ? parseAs<true>(std::string_view(scratch.paddedCopy(text), text.size()), scratch, error)
                             : parseAs<false>(text, scratch, error);
    scratch.reset();
    return value;
}

} // namespace

OrvJsonValue parse(std::string_view text, OrvJsonParseError *error)
{
    if (Scratch *scratch = scratchOfThisThread())
        return parseWith(text, *scratch, error);
    auto own = std::make_unique<Scratch>();
    return parseWith(text, *own, error);
}

} // namespace OrvJsonPrivate
