// The JSON writer: compact or indented text of a value.
#include "platform/json/orvjson_p.h"
#include "platform/json/orvjsoncompactwriter.h"

#include <charconv>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace OrvJsonPrivate {
namespace {

// Skips bytes written as they are: all but '"', '\\' and control characters.
const char *skipVerbatim(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, lastControl), chunk); // unsigned chunk <= 0x1F
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
        const int mask = _mm_movemask_epi8(special);
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20)
            return p;
    }
    return end;
}

} // namespace

void writeString(std::string &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char *p = text.data();
    const char *const end = p + text.size();
    for (;;) {
        const char *run = p;
        p = skipVerbatim(p, end);
        out.append(run, p);
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.push_back('"');
}

namespace {

// The text JavaScript gives a number: exact integers in plain digits, other
// values in their shortest round-trip digits, with an exponent only below
// 1e-6 or from 1e21 up. Non-finite numbers have no JSON form: null.
void writeNumber(std::string &out, double d)
{
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buffer[64];
    if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) {
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, orvint64(d)); // -0 becomes 0
        out.append(buffer, end);
        return;
    }
    // Shortest digits in scientific form, e.g. "-1.2345e+20", then laid out anew.
    const auto [sciEnd, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    const char *p = buffer;
    if (*p == '-') {
        out.push_back('-');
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
    if (k <= n && n <= 21) {
        out.append(digits, size_t(k));
        out.append(size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, size_t(n));
        out.push_back('.');
        out.append(digits + n, size_t(k - n));
    } else if (-6 < n && n <= 0) {
        out.append("0.");
        out.append(size_t(-n), '0');
        out.append(digits, size_t(k));
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits + 1, size_t(k - 1));
        }
        out.push_back('e');
        out.push_back(n - 1 < 0 ? '-' : '+');
        const auto [end, ec2] = std::to_chars(buffer, buffer + sizeof buffer, std::abs(n - 1));
        out.append(buffer, end);
    }
}

class Writer
{
public:
    Writer(std::string &out, bool indented, std::size_t limit)
        : m_out(out), m_indented(indented), m_end(limit == std::string::npos ? limit : out.size() + limit)
    {
    }

    // Whether the output has reached the limit; notes that something was left out.
    bool cut()
    {
        if (m_out.size() < m_end)
            return false;
        m_cut = true;
        return true;
    }
    bool wasCut() const { return m_cut; }

    void value(const OrvJsonValue &v, int depth)
    {
        if (cut())
            return;
        switch (v.type()) {
        case OrvJsonValue::Null:
        case OrvJsonValue::Undefined:
            m_out.append("null");
            break;
        case OrvJsonValue::Bool:
            m_out.append(Access::boolean(v) ? "true" : "false");
            break;
        case OrvJsonValue::Double:
            writeNumber(m_out, Access::number(v));
            break;
        case OrvJsonValue::String:
            writeString(m_out, v.toStringView());
            break;
        case OrvJsonValue::Array:
            array(Access::arrayData(v), depth);
            break;
        case OrvJsonValue::Object:
            object(Access::objectData(v), depth);
            break;
        }
    }

private:
    void newLine(int depth)
    {
        m_out.push_back('\n');
        m_out.append(size_t(depth) * 4, ' ');
    }

    void array(const ArrayData *data, int depth)
    {
        m_out.push_back('[');
        if (!data || data->size == 0) {
            m_out.push_back(']');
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
                m_out.push_back(',');
            first = false;
            if (m_indented)
                newLine(depth + 1);
            value(element, depth + 1);
        }
        if (m_indented)
            newLine(depth);
        m_out.push_back(']');
    }

    void object(const ObjectData *data, int depth)
    {
        m_out.push_back('{');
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
                    m_out.push_back(',');
                first = false;
                if (m_indented)
                    newLine(depth + 1);
                writeString(m_out, member.key.utf8View());
                m_out.append(m_indented ? ": " : ":");
                value(member.value, depth + 1);
            }
        }
        if (m_indented && !first)
            newLine(depth);
        m_out.push_back('}');
    }

    std::string &m_out;
    bool m_indented;
    std::size_t m_end; // output stops once it reaches this size
    bool m_cut = false;
};

} // namespace

bool write(const OrvJsonValue &value, OrvJsonDocument::JsonFormat format, std::string &out, std::size_t limit)
{
    const bool indented = format == OrvJsonDocument::Indented;
    const std::size_t start = out.size();
    Writer writer(out, indented, limit);
    writer.value(value, 0);
    bool cut = writer.wasCut();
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

void OrvJsonCompactWriter::open(char bracket)
{
    separate();
    m_text.push_back(bracket);
    m_first = true;
}

void OrvJsonCompactWriter::close(char bracket)
{
    m_text.push_back(bracket);
    m_first = false;
}

void OrvJsonCompactWriter::key(std::string_view utf8)
{
    separate();
    OrvJsonPrivate::writeString(m_text, utf8);
    m_text.push_back(':');
    m_afterKey = true;
}

void OrvJsonCompactWriter::value(const OrvJsonValue &value)
{
    separate();
    OrvJsonPrivate::write(value, OrvJsonDocument::Compact, m_text);
}

void OrvJsonCompactWriter::member(std::string_view key, const OrvJsonValue &value)
{
    if (value.isUndefined())
        return;
    this->key(key);
    this->value(value);
}

OrvByteArray OrvJsonCompactWriter::take()
{
    OrvByteArray text(std::move(m_text));
    m_text = std::string();
    m_first = true;
    m_afterKey = false;
    return text;
}
