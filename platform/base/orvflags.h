/// \file
/// OrvFlags<Enum>: a type-safe set of flags of an enumeration, stored as an int.
///
///   enum Option { NoOption = 0, Compress = 1, Encrypt = 2 };
///   using Options = OrvFlags<Option>;
///   Options o = Compress | Encrypt;        // after ORV_DECLARE_OPERATORS_FOR_FLAGS(Options)
///   if (o.testFlag(Encrypt)) ...
///
/// Declared in a reflected class with `.flags<Class::Options>("Options", {...})`,
/// the type gets the metatype "Class::Options", which converts to and from int.
///
/// Thread safety: a plain value.
#pragma once

#include <type_traits>

/// A set of flags of the enumeration `Enum`, combined with the bitwise operators, kept as an int.
template<typename Enum>
class OrvFlags
{
    static_assert(std::is_enum_v<Enum>, "OrvFlags<Enum>: Enum must be an enumeration type");

public:
    /// The enumeration and the integer type the flags are kept in.
    ///@{
    using enum_type = Enum;
    using Int = int;
    ///@}

    constexpr OrvFlags() noexcept = default;
    /// Flags holding one flag, or made from their integer value.
    ///@{
    constexpr OrvFlags(Enum flag) noexcept : m_value(static_cast<Int>(flag)) {}
    static constexpr OrvFlags fromInt(Int value) noexcept
    {
        OrvFlags f;
        f.m_value = value;
        return f;
    }
    ///@}

    /// The flags as an integer, and whether none is set.
    ///@{
    constexpr Int toInt() const noexcept { return m_value; }
    constexpr explicit operator Int() const noexcept { return m_value; }
    constexpr bool operator!() const noexcept { return m_value == 0; }
    ///@}

    /// True when every bit of `flag` is set; a zero flag tests for no flags at all.
    constexpr bool testFlag(Enum flag) const noexcept
    {
        const Int f = static_cast<Int>(flag);
        return f == 0 ? m_value == 0 : (m_value & f) == f;
    }
    /// Whether any bit of `flag` is set; setFlag() sets or clears `flag`.
    ///@{
    constexpr bool testAnyFlag(Enum flag) const noexcept { return (m_value & static_cast<Int>(flag)) != 0; }
    constexpr OrvFlags &setFlag(Enum flag, bool on = true) noexcept
    {
        return on ? (*this |= flag) : (*this &= ~OrvFlags(flag));
    }
    ///@}

    /// Bitwise combinations of flags.
    ///@{
    constexpr OrvFlags &operator|=(OrvFlags other) noexcept
    {
        m_value |= other.m_value;
        return *this;
    }
    constexpr OrvFlags &operator&=(OrvFlags other) noexcept
    {
        m_value &= other.m_value;
        return *this;
    }
    constexpr OrvFlags &operator^=(OrvFlags other) noexcept
    {
        m_value ^= other.m_value;
        return *this;
    }
    constexpr OrvFlags operator|(OrvFlags other) const noexcept { return fromInt(m_value | other.m_value); }
    constexpr OrvFlags operator&(OrvFlags other) const noexcept { return fromInt(m_value & other.m_value); }
    constexpr OrvFlags operator^(OrvFlags other) const noexcept { return fromInt(m_value ^ other.m_value); }
    constexpr OrvFlags operator~() const noexcept { return fromInt(~m_value); }
    ///@}

    friend constexpr bool operator==(OrvFlags a, OrvFlags b) noexcept { return a.m_value == b.m_value; }

private:
    Int m_value = 0;
};

namespace OrvPrivate {
template<typename T>
struct IsOrvFlags : std::false_type
{
};
template<typename Enum>
struct IsOrvFlags<OrvFlags<Enum>> : std::true_type
{
};
} // namespace OrvPrivate

/// Lets `Enum | Enum` give the flags type; put it at namespace scope after the type.
#define ORV_DECLARE_OPERATORS_FOR_FLAGS(Flags)                                                                         \
    constexpr Flags operator|(Flags::enum_type a, Flags::enum_type b) noexcept { return Flags(a) | b; }                \
    constexpr Flags operator|(Flags::enum_type a, Flags b) noexcept { return b | a; }
