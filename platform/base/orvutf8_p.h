// UTF-8 decoding and encoding, shared by the string type and the JSON parser
// so that both judge malformed text alike.
//
// Inline: the JSON parser calls these per non-ASCII sequence of every string.
#pragma once

#include <cstddef>
#include <string>

namespace OrvUtf8 {

inline constexpr char32_t ReplacementCharacter = 0xFFFD;

struct Sequence
{
    char32_t codePoint; // ReplacementCharacter when malformed
    int length;         // bytes consumed; for a malformed sequence its maximal invalid prefix (at least 1)
    bool wellFormed;
};

// Decodes the sequence at p (p < end). Overlong forms, surrogates, code points
// beyond U+10FFFF and truncated sequences are malformed; a malformed sequence
// consumes its maximal invalid prefix, as Unicode recommends for replacing it.
inline Sequence decode(const char *p, const char *end) noexcept
{
    const auto byte = [p](std::ptrdiff_t k) { return static_cast<unsigned char>(p[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    int extra;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0; // overlong
        else if (lead == 0xED)
            hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90; // overlong
        else if (lead == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        return {ReplacementCharacter, 1, false};
    }
    for (int k = 1; k <= extra; ++k) {
        if (end - p <= k || byte(k) < lo || byte(k) > hi)
            return {ReplacementCharacter, k, false};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    return {cp, extra + 1, true};
}

// Length of the well-formed sequence at p, or 0 when it is malformed.
inline int wellFormedLength(const char *p, const char *end) noexcept
{
    const Sequence sequence = decode(p, end);
    return sequence.wellFormed ? sequence.length : 0;
}

// Appends the encoding of `cp`, which must be a scalar value (no surrogate, at most U+10FFFF).
inline void append(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        const char bytes[] = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
                              char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

// UTF-16 surrogates, for the string type's UTF-16 forms and JSON's \u escapes.
constexpr bool isHighSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool isSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDFFF; }
constexpr char32_t combineSurrogates(char32_t high, char32_t low) noexcept
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

} // namespace OrvUtf8
