/*
 * Turns outside bytes, UTF-16 units and numbers into the two string types and back. Text for
 * OrvString is checked or encoded on the way in, except in fromValidUtf8(), and toUtf16() and
 * length() then count on well-formed UTF-8. The number readings of both types share parseInteger()
 * and parseDouble(), so they accept and reject the same spellings.
 */
#include "platform/base/orvstring.h"

#include "platform/base/orvutf8_p.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

using OrvUtf8::ReplacementCharacter;

// Decodes one UTF-8 sequence at s[i] and advances i past it (past the
// maximal invalid prefix of a malformed one, which gives U+FFFD).
char32_t decodeUtf8(std::string_view s, size_t &i)
{
    // decode() reads at least one byte, so callers must keep i < s.size().
    const OrvUtf8::Sequence sequence = OrvUtf8::decode(s.data() + i, s.data() + s.size());
    i += size_t(sequence.length);
    return sequence.codePoint;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The digits of a number reading: blanks around it and a leading '+' are tolerated.
std::string_view numberText(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // from_chars takes a '-' but no '+', so one '+' is dropped here; "++5" still fails.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return text;
}

template<typename Int>
Int parseInteger(std::string_view text, bool *ok)
{
    text = numberText(text);
    Int value{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" leaves ptr before the
    // end and fails; a value too large for Int fails through ec.
    const bool good = !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    if (ok)
        *ok = good;
    // Failure also returns 0, so only *ok tells it from a real "0".
    return good ? value : Int{};
}

double parseDouble(std::string_view text, bool *ok)
{
    text = numberText(text);
    double value = 0;
    // Reads "1e3" as well as the "nan" and "inf" that formatDouble() writes, whatever the locale.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool good = !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    if (ok)
        *ok = good;
    return good ? value : 0.0;
}

std::string formatDouble(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    char buf[64];
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so buf is large enough and ec needs no check.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, ptr);
}

template<typename Int>
std::string formatInteger(Int n)
{
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, ptr);
}

} // namespace

// ---------------------------------------------------------------------------
// OrvByteArray

OrvByteArray OrvByteArray::mid(orvsizetype pos, orvsizetype len) const
{
    if (pos < 0 || pos >= size())
        return {};
    // A negative len means up to the end, and substr cuts a len that runs past it: mid(2, 10) of
    // "abcde" is "cde".
    return OrvByteArray(m_data.substr(size_t(pos), len < 0 ? std::string::npos : size_t(len)));
}

orvsizetype OrvByteArray::indexOf(char c, orvsizetype from) const
{
    const auto p = m_data.find(c, size_t(from < 0 ? 0 : from));
    return p == std::string::npos ? -1 : orvsizetype(p);
}

orvsizetype OrvByteArray::lastIndexOf(char c) const
{
    const auto p = m_data.rfind(c);
    return p == std::string::npos ? -1 : orvsizetype(p);
}

int OrvByteArray::toInt(bool *ok) const { return parseInteger<int>(m_data, ok); }
orvint64 OrvByteArray::toLongLong(bool *ok) const { return parseInteger<orvint64>(m_data, ok); }
double OrvByteArray::toDouble(bool *ok) const { return parseDouble(m_data, ok); }
OrvByteArray OrvByteArray::number(orvint64 n) { return OrvByteArray(formatInteger(n)); }
OrvByteArray OrvByteArray::number(double d) { return OrvByteArray(formatDouble(d)); }

// ---------------------------------------------------------------------------
// OrvString

OrvString OrvString::fromUtf8(std::string_view bytes)
{
    OrvString s;
    // Fast path: pure ASCII needs no decoding.
    size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    if (i == bytes.size()) {
        s.m_data.assign(bytes);
        return s;
    }
    s.m_data.reserve(bytes.size());
    s.m_data.assign(bytes.substr(0, i));
    while (i < bytes.size()) {
        // Malformed bytes are replaced per sequence, not per byte: E2 82 41 gives one U+FFFD for
        // the truncated E2 82, then 'A'.
        const OrvUtf8::Sequence sequence = OrvUtf8::decode(bytes.data() + i, bytes.data() + bytes.size());
        if (sequence.wellFormed)
            s.m_data.append(bytes.substr(i, size_t(sequence.length)));
        else
            OrvUtf8::append(s.m_data, ReplacementCharacter);
        i += size_t(sequence.length);
    }
    return s;
}

OrvString OrvString::fromLatin1(std::string_view bytes)
{
    OrvString s;
    s.m_data.reserve(bytes.size());
    // A Latin-1 byte is its own code point: E9 becomes C3 A9. Without the unsigned cast a signed
    // char would widen to a huge code point.
    for (char c : bytes)
        OrvUtf8::append(s.m_data, static_cast<unsigned char>(c));
    return s;
}

OrvString OrvString::fromUtf16(std::u16string_view units)
{
    OrvString s;
    s.m_data.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (OrvUtf8::isHighSurrogate(u)) {
            if (i + 1 < units.size() && OrvUtf8::isLowSurrogate(units[i + 1])) {
                // A pair makes one code point, D83D DE00 giving U+1F600, and the extra step over
                // its low half keeps that from being read as a lone surrogate.
                u = OrvUtf8::combineSurrogates(u, units[i + 1]);
                ++i;
            } else {
                u = ReplacementCharacter;
            }
        } else if (OrvUtf8::isLowSurrogate(u)) {
            u = ReplacementCharacter;
        }
        OrvUtf8::append(s.m_data, u);
    }
    return s;
}

OrvString OrvString::fromValidUtf8(std::string bytes)
{
    OrvString s;
    s.m_data = std::move(bytes);
    return s;
}

OrvString OrvString::fromUcs4(char32_t cp)
{
    OrvString s;
    // append() requires a scalar value and does not check, so anything else is replaced first.
    if (cp > 0x10FFFF || OrvUtf8::isSurrogate(cp))
        cp = ReplacementCharacter;
    OrvUtf8::append(s.m_data, cp);
    return s;
}

OrvString OrvString::number(long long n) { return fromValidUtf8(formatInteger(n)); }
OrvString OrvString::number(unsigned long long n) { return fromValidUtf8(formatInteger(n)); }
OrvString OrvString::number(double d) { return fromValidUtf8(formatDouble(d)); }

OrvByteArray OrvString::toLatin1() const
{
    std::string out;
    out.reserve(m_data.size());
    for (size_t i = 0; i < m_data.size();) {
        const char32_t cp = decodeUtf8(m_data, i);
        out.push_back(cp <= 0xFF ? char(cp) : '?');
    }
    return OrvByteArray(std::move(out));
}

std::u16string OrvString::toUtf16() const
{
    std::u16string out;
    out.reserve(m_data.size());
    for (size_t i = 0; i < m_data.size();) {
        const char32_t cp = decodeUtf8(m_data, i);
        // U+1F600 less 0x10000 is F600: its top ten bits, 3D, give D83D and its low ten bits, 200,
        // give DE00.
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

orvsizetype OrvString::length() const
{
    orvsizetype n = 0;
    for (unsigned char c : m_data) {
        // Continuation bytes (10xxxxxx) are skipped, so each character counts once, at its lead
        // byte; a lead from F0 up starts a code point beyond U+FFFF, which takes two UTF-16 units.
        // A one-, a two- and a four-byte character together give 1 + 1 + 2 = 4.
        if ((c & 0xC0) != 0x80)
            n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

int OrvString::toInt(bool *ok) const { return parseInteger<int>(m_data, ok); }
orvint64 OrvString::toLongLong(bool *ok) const { return parseInteger<orvint64>(m_data, ok); }
// An unsigned reading takes no '-', so "-1" fails rather than wrapping round.
orvuint64 OrvString::toULongLong(bool *ok) const { return parseInteger<orvuint64>(m_data, ok); }
double OrvString::toDouble(bool *ok) const { return parseDouble(m_data, ok); }
