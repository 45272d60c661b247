#include "platform/base/orvuuid.h"

#include "platform/base/orvhex_p.h"
#include "platform/base/orvlogging.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <sys/random.h>

namespace {

// Byte positions after which the hyphenated forms put a '-'.
constexpr bool hyphenAfter(std::size_t byteIndex)
{
    return byteIndex == 3 || byteIndex == 5 || byteIndex == 7 || byteIndex == 9;
}

void fillRandom(OrvUuid::Bytes &bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal (EINTR); the
        // loop then asks for the rest.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += std::size_t(n);
        } else if (n < 0 && errno != EINTR) {
            // No getrandom (very old kernel or a sandbox): the library's own device source.
            std::random_device device;
            // Starts over from the first byte, so a partly filled array is drawn anew.
            for (std::uint8_t &b : bytes)
                b = std::uint8_t(device());
            return;
        }
    }
}

} // namespace

OrvUuid OrvUuid::createUuid()
{
    Bytes bytes;
    fillRandom(bytes);
    // The version sits in the high half of byte 6, so a random ab becomes 4b.
    bytes[6] = std::uint8_t((bytes[6] & 0x0f) | 0x40); // version 4: random
    bytes[8] = std::uint8_t((bytes[8] & 0x3f) | 0x80); // variant 10xx: RFC 4122
    return OrvUuid(bytes);
}

OrvUuid OrvUuid::fromString(std::string_view text)
{
    bool hyphens = true;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    else if (text.size() == 32)
        hyphens = false;
    else if (text.size() != 36)
        return OrvUuid();

    Bytes bytes;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = orvHexDigitValue(text[pos]);
        const int low = orvHexDigitValue(text[pos + 1]);
        if (high < 0 || low < 0)
            return OrvUuid();
        bytes[i] = std::uint8_t(high << 4 | low);
        pos += 2;
        if (hyphens && hyphenAfter(i)) {
            if (text[pos] != '-')
                return OrvUuid();
            ++pos;
        }
    }
    return OrvUuid(bytes);
}

OrvString OrvUuid::toString(StringFormat format) const
{
    static constexpr char digits[] = "0123456789abcdef";
    const bool hyphens = format != Id128;
    const bool braces = format == WithBraces;
    std::string out;
    out.reserve(38);
    if (braces)
        out.push_back('{');
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        out.push_back(digits[m_bytes[i] >> 4]);
        out.push_back(digits[m_bytes[i] & 0x0f]);
        if (hyphens && hyphenAfter(i))
            out.push_back('-');
    }
    if (braces)
        out.push_back('}');
    return OrvString::fromValidUtf8(std::move(out));
}

OrvString OrvUuid::toString(int format) const
{
    // The number is checked before the cast because the enum has a gap: 2 is no format and ends at
    // the warning.
    switch (format) {
    case WithBraces:
    case WithoutBraces:
    case Id128:
        return toString(StringFormat(format));
    }
    orvWarning(OrvUuidWarning::UnknownStringFormat, format);
    return toString(WithBraces);
}
