// The JSON writer: compact or indented text of a value.
#include "platform/json/orvjson_p.h"
#include "platform/json/orvjsoncompactwriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace OrvJsonPrivate {
namespace {

#ifdef __SSE2__
// The bytes of a chunk that are not written as they are.
int specialBytes(__m128i chunk)
{
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk); // unsigned chunk <= 0x1F
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))), control);
    return _mm_movemask_epi8(special);
}
#endif

// Skips bytes written as they are: all but '"', '\\' and control
// characters. p lies in [begin, end], a text that may be read as a whole.
const char *skipVerbatim(const char *begin, const char *p, const char *end)
{
#ifdef __SSE2__
    while (end - p >= 16) {
        if (const int mask = specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
    // The rest, read as the text's last 16 bytes where it has as many.
    if (p < end && end - begin >= 16) {
        const int mask = specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 16))) >> (16 - (end - p));
        return mask ? p + __builtin_ctz(unsigned(mask)) : end;
    }
#else
    (void)begin;
#endif
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20)
            return p;
    }
    return end;
}

} // namespace

// Grown by what was written so far, up to a step that is soon written over
// while it is still in the cache (the string zeroes what it adds). A step
// stops at the capacity the string was given where the room needed fits:
// past it the string would move all of its text to memory twice as large.
void makeRoom(std::string &buffer, std::size_t length, std::size_t n)
{
    const std::size_t step = std::min<std::size_t>(std::max<std::size_t>(length, 128), 32 * 1024);
    std::size_t size = length + std::max(n, step);
    if (size > buffer.capacity() && length + n <= buffer.capacity())
        size = buffer.capacity();
    buffer.resize(size);
}

namespace {

// Writes straight into the bytes of a buffer string: one test for room per
// value instead of one per character, and no terminating zero written after
// every character. The buffer holds `length` bytes of text and, beyond them,
// room (see makeRoom); its owner cuts it to the text at the end.
template<bool Limited>
class Writer
{
public:
    Writer(std::string &buffer, std::size_t length, bool indented, std::size_t limit)
        : m_out(buffer), m_p(buffer.data() + length), m_end(buffer.data() + buffer.size()), m_indented(indented),
          m_limit(Limited ? length + limit : 0)
    {
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    std::size_t length() const noexcept { return size_t(m_p - m_out.data()); }

    // Whether the output has reached the limit; notes that something was left out.
    bool cut()
    {
        if constexpr (!Limited) {
            return false;
        } else {
            if (size_t(m_p - m_out.data()) < m_limit)
                return false;
            m_cut = true;
            return true;
        }
    }
    bool wasCut() const { return m_cut; }

    void value(const OrvJsonValue &v, int depth)
    {
        if (cut())
            return;
        switch (v.type()) {
        case OrvJsonValue::Null:
        case OrvJsonValue::Undefined:
            literal("null", 4);
            break;
        case OrvJsonValue::Bool:
            Access::boolean(v) ? literal("true", 4) : literal("false", 5);
            break;
        case OrvJsonValue::Double:
            number(Access::number(v));
            break;
        case OrvJsonValue::String:
            string(v);
            break;
        case OrvJsonValue::Array:
            array(Access::arrayData(v), depth);
            break;
        case OrvJsonValue::Object:
            object(Access::objectData(v), depth);
            break;
        }
    }

    // A string value: one held inline is read, tested and written 16 bytes at once.
    void string(const OrvJsonValue &v)
    {
#ifdef __SSE2__
        if (!Access::holdsBlock(v)) {
            constexpr int offset = Access::inlineOffset();
            const __m128i rep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&v));
            const unsigned size = Access::inlineSize(v);
            if (!(unsigned(specialBytes(rep)) & ((1u << size) - 1) << offset)) {
                char *o = room(18);
                *o = '"';
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 1), _mm_srli_si128(rep, offset));
                o[1 + size] = '"';
                m_p = o + 2 + size;
                return;
            }
        }
#endif
        string(v.toStringView());
    }

    void string(std::string_view text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        const char *p = text.data();
        const char *const end = p + text.size();
        char *o = room(text.size() + 2);
        *o++ = '"';
        for (;;) {
            const char *run = p;
            p = skipVerbatim(text.data(), p, end);
            std::memcpy(o, run, size_t(p - run));
            o += p - run;
            if (p == end)
                break;
            // An escape takes up to six bytes for one: room for it and all that may follow.
            m_p = o;
            o = room(6 + size_t(end - p));
            const unsigned char c = static_cast<unsigned char>(*p++);
            char escaped = 0;
            switch (c) {
            case '"':
                escaped = '"';
                break;
            case '\\':
                escaped = '\\';
                break;
            case '\b':
                escaped = 'b';
                break;
            case '\f':
                escaped = 'f';
                break;
            case '\n':
                escaped = 'n';
                break;
            case '\r':
                escaped = 'r';
                break;
            case '\t':
                escaped = 't';
                break;
            default:
                break;
            }
            *o++ = '\\';
            if (escaped) {
                *o++ = escaped;
            } else {
                const char unicode[] = {'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                std::memcpy(o, unicode, sizeof unicode);
                o += sizeof unicode;
            }
        }
        *o++ = '"';
        m_p = o;
    }

private:
    // At least n bytes of room at m_p.
    char *room(std::size_t n)
    {
        if (size_t(m_end - m_p) < n) [[unlikely]]
            grow(n);
        return m_p;
    }
    __attribute__((noinline)) void grow(std::size_t n)
    {
        const std::size_t used = length();
        makeRoom(m_out, used, n);
        m_p = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }
    void put(char c)
    {
        *room(1) = c;
        ++m_p;
    }
    void literal(const char *text, std::size_t size)
    {
        char *o = room(size);
        std::memcpy(o, text, size);
        m_p = o + size;
    }

    // The text JavaScript gives a number: exact integers in plain digits,
    // other values in their shortest round-trip digits, with an exponent only
    // below 1e-6 or from 1e21 up. Non-finite numbers have no JSON form: null.
    void number(double d)
    {
        if (!std::isfinite(d)) {
            literal("null", 4);
            return;
        }
        char *o = room(40);
        if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) {
            m_p = std::to_chars(o, o + 40, orvint64(d)).ptr; // -0 becomes 0
            return;
        }
        // Shortest digits in scientific form, e.g. "-1.2345e+20", then laid out anew.
        char buffer[64];
        const auto [sciEnd, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
        const char *p = buffer;
        if (*p == '-') {
            *o++ = '-';
            ++p;
        }
        char digits[32];
        int k = 0;
        for (; p < sciEnd && *p != 'e'; ++p) {
            if (*p != '.')
                digits[k++] = *p;
        }
        int exponent = 0;
        std::from_chars(p + 1 + (p[1] == '+'), sciEnd, exponent);
        const int n = exponent + 1; // the value is 0.digits times 10^n
        m_p = o;
        if (k <= n && n <= 21) {
            append(digits, size_t(k));
            fill('0', size_t(n - k));
        } else if (0 < n && n <= 21) {
            append(digits, size_t(n));
            put('.');
            append(digits + n, size_t(k - n));
        } else if (-6 < n && n <= 0) {
            append("0.", 2);
            fill('0', size_t(-n));
            append(digits, size_t(k));
        } else {
            put(digits[0]);
            if (k > 1) {
                put('.');
                append(digits + 1, size_t(k - 1));
            }
            put('e');
            put(n - 1 < 0 ? '-' : '+');
            const auto [end, ec2] = std::to_chars(buffer, buffer + sizeof buffer, std::abs(n - 1));
            append(buffer, size_t(end - buffer));
        }
    }
    void append(const char *bytes, std::size_t n)
    {
        std::memcpy(room(n), bytes, n);
        m_p += n;
    }
    void fill(char c, std::size_t n)
    {
        std::memset(room(n), c, n);
        m_p += n;
    }

    void newLine(int depth)
    {
        put('\n');
        fill(' ', size_t(depth) * 4);
    }

    void array(const ArrayData *data, int depth)
    {
        put('[');
        if (!data || data->size == 0) {
            put(']');
            return;
        }
        bool first = true;
        for (const OrvJsonValue &element : *data) {
            if (cut())
                return;
            // The next sibling's block arrives while this one is written.
            if (&element + 1 != data->end())
                (&element)[1].prefetch();
            if (!first)
                put(',');
            first = false;
            if (m_indented)
                newLine(depth + 1);
            value(element, depth + 1);
        }
        if (m_indented)
            newLine(depth);
        put(']');
    }

    void object(const ObjectData *data, int depth)
    {
        put('{');
        bool first = true;
        if (data) {
            for (const OrvJsonObject::Member &member : *data) {
                if (cut())
                    return;
                if (&member + 1 != data->end())
                    (&member)[1].value.prefetch();
                if (member.value.isUndefined())
                    continue; // as JavaScript does
                if (!first)
                    put(',');
                first = false;
                if (m_indented)
                    newLine(depth + 1);
                string(Access::text(member.key));
                if (m_indented)
                    append(": ", 2);
                else
                    put(':');
                value(member.value, depth + 1);
            }
        }
        if (m_indented && !first)
            newLine(depth);
        put('}');
    }

    std::string &m_out;
    char *m_p;
    char *m_end;
    bool m_indented;
    std::size_t m_limit; // with Limited, output stops once it reaches this length
    bool m_cut = false;
};

template<bool Limited>
bool writeWith(const OrvJsonValue &value, bool indented, std::string &out, std::size_t limit)
{
    Writer<Limited> writer(out, out.size(), indented, limit);
    writer.value(value, 0);
    out.resize(writer.length());
    return writer.wasCut();
}

} // namespace

std::size_t writeCompactInto(const OrvJsonValue &value, std::string &buffer, std::size_t length)
{
    Writer<false> writer(buffer, length, false, 0);
    writer.value(value, 0);
    return writer.length();
}

std::size_t writeStringInto(std::string_view text, std::string &buffer, std::size_t length)
{
    Writer<false> writer(buffer, length, false, 0);
    writer.string(text);
    return writer.length();
}

bool write(const OrvJsonValue &value, OrvJsonDocument::JsonFormat format, std::string &out, std::size_t limit)
{
    const bool indented = format == OrvJsonDocument::Indented;
    const std::size_t start = out.size();
    bool cut = limit == std::string::npos ? writeWith<false>(value, indented, out, limit)
                                          : writeWith<true>(value, indented, out, limit);
    if (out.size() - start > limit) {
        // A long string may overshoot; cut it, but not inside a UTF-8 sequence.
        std::size_t end = start + limit;
        while (end > start && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
            --end;
        out.resize(end);
        cut = true;
    }
    if (cut)
        return true;
    if (indented)
        out.push_back('\n');
    return false;
}

} // namespace OrvJsonPrivate

void OrvJsonCompactWriter::grow(std::size_t n) { OrvJsonPrivate::makeRoom(m_buffer, m_length, n); }

void OrvJsonCompactWriter::key(std::string_view utf8)
{
    separate();
    m_length = OrvJsonPrivate::writeStringInto(utf8, m_buffer, m_length);
    put(':');
    m_afterKey = true;
}

void OrvJsonCompactWriter::value(const OrvJsonValue &value)
{
    separate();
    m_length = OrvJsonPrivate::writeCompactInto(value, m_buffer, m_length);
}

void OrvJsonCompactWriter::member(std::string_view key, const OrvJsonValue &value)
{
    if (value.isUndefined())
        return;
    this->key(key);
    this->value(value);
}

void OrvJsonCompactWriter::items(std::string_view compactText)
{
    if (compactText.empty())
        return;
    separate();
    if (m_buffer.size() - m_length < compactText.size())
        grow(compactText.size());
    std::memcpy(m_buffer.data() + m_length, compactText.data(), compactText.size());
    m_length += compactText.size();
}

OrvByteArray OrvJsonCompactWriter::take()
{
    m_buffer.resize(m_length);
    OrvByteArray text(std::move(m_buffer));
    m_buffer = std::string();
    m_length = 0;
    m_first = true;
    m_afterKey = false;
    return text;
}
