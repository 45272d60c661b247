/// \file
/// OrvUuid: a 128-bit universally unique identifier (RFC 4122 layout).
///
/// createUuid() makes random (version 4) ones from the operating system's
/// random source. The text forms are lowercase hex:
///   WithBraces     {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}   38 characters
///   WithoutBraces   xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx    36 characters
///   Id128           xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx        32 characters
///
/// Thread safety: a value type; createUuid() may be called from any thread.
#pragma once

#include "platform/base/orvstring.h"

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

namespace OrvUuidWarning {
/// The warning of toString() for a format it does not know.
inline constexpr char UnknownStringFormat[] = "OrvUuid::toString: unknown string format %d";
} // namespace OrvUuidWarning

/// A UUID (128 bits), made at random or read from text.
class OrvUuid
{
public:
    /// The text forms of a UUID, and its 16 bytes.
    ///@{
    enum StringFormat { WithBraces = 0, WithoutBraces = 1, Id128 = 3 };
    using Bytes = std::array<std::uint8_t, 16>;
    ///@}

    // The null uuid, all zero.
    constexpr OrvUuid() noexcept = default;
    /// Bytes in network order, as they print.
    constexpr explicit OrvUuid(const Bytes &bytes) noexcept : m_bytes(bytes) {}

    /// A random version 4 uuid with the RFC 4122 variant bits.
    static OrvUuid createUuid();
    /// Reads any of the three text forms, hex digits in either case; the null
    /// uuid when the text is none of them.
    static OrvUuid fromString(std::string_view text);
    /// The UUID in the text, or a null UUID when the text is none.
    ///@{
    static OrvUuid fromString(const OrvString &text) { return fromString(text.utf8View()); }
    static OrvUuid fromString(const char *text) { return fromString(std::string_view(text ? text : "")); }
    ///@}

    /// The UUID as text in the given form.
    OrvString toString(StringFormat format = WithBraces) const;
    /// For callers that pass the format as a number (toString(0)); an unknown
    /// number gives the WithBraces form with a warning.
    OrvString toString(int format) const;

    /// Whether every bit is zero.
    constexpr bool isNull() const noexcept { return m_bytes == Bytes{}; }
    /// The version field (4 for createUuid()).
    constexpr int version() const noexcept { return m_bytes[6] >> 4; }
    /// The 16 bytes, most significant first.
    constexpr const Bytes &bytes() const noexcept { return m_bytes; }

    friend constexpr bool operator==(const OrvUuid &, const OrvUuid &) noexcept = default;
    friend constexpr auto operator<=>(const OrvUuid &, const OrvUuid &) noexcept = default;

private:
    Bytes m_bytes{};
};

/// \cond
template<>
struct std::hash<OrvUuid>
{
    size_t operator()(const OrvUuid &uuid) const noexcept
    {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char *>(uuid.bytes().data()), uuid.bytes().size()));
    }
};
/// \endcond
