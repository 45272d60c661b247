/// \file
/// OrvString (Unicode text) and OrvByteArray (8-bit bytes).
///
/// Both keep their contents in a std::string. OrvString holds valid UTF-8 at
/// all times: every way of building one from outside bytes replaces malformed
/// sequences and lone surrogates by U+FFFD, so no later reader has to cope
/// with broken text. OrvByteArray holds any bytes.
///
/// Thread safety: like the standard containers; distinct objects may be used
/// from different threads, one object only from one thread at a time.
#pragma once

#include "platform/base/orvglobal.h"

#include <compare>
#include <functional>
#include <string>
#include <string_view>

class OrvString;

// ---------------------------------------------------------------------------
// OrvByteArray

/// Bytes: the framework's byte array, over a `std::string`.
class OrvByteArray
{
public:
    OrvByteArray() = default;
    /// Bytes copied from text, a pointer and a size, or a standard string.
    ///@{
    OrvByteArray(const char *bytes) : m_data(bytes ? bytes : "") {}
    OrvByteArray(const char *bytes, orvsizetype size) : m_data(bytes, size_t(size)) {}
    explicit OrvByteArray(std::string bytes) : m_data(std::move(bytes)) {}
    explicit OrvByteArray(std::string_view bytes) : m_data(bytes) {}
    ///@}

    /// The size and the bytes.
    ///@{
    orvsizetype size() const { return orvsizetype(m_data.size()); }
    bool isEmpty() const { return m_data.empty(); }
    const char *constData() const { return m_data.c_str(); }
    const char *data() const { return m_data.c_str(); }
    char *data() { return m_data.data(); }
    char at(orvsizetype i) const { return m_data[size_t(i)]; }
    ///@}

    /// Changes the contents.
    ///@{
    void append(std::string_view bytes) { m_data.append(bytes); }
    void append(char c) { m_data.push_back(c); }
    void clear() { m_data.clear(); }
    void resize(orvsizetype n) { m_data.resize(size_t(n)); }
    void reserve(orvsizetype n) { m_data.reserve(size_t(n)); }
    ///@}

    /// Searches and parts of the bytes.
    ///@{
    bool startsWith(std::string_view prefix) const { return m_data.starts_with(prefix); }
    bool endsWith(std::string_view suffix) const { return m_data.ends_with(suffix); }
    bool endsWith(char c) const { return !m_data.empty() && m_data.back() == c; }
    OrvByteArray mid(orvsizetype pos, orvsizetype len = -1) const;
    orvsizetype indexOf(char c, orvsizetype from = 0) const;
    orvsizetype lastIndexOf(char c) const;
    ///@}

    /// Decimal readings; *ok (when given) tells whether the whole text was a number.
    int toInt(bool *ok = nullptr) const;
    /// The bytes read as a number; `ok` tells whether they were one.
    ///@{
    orvint64 toLongLong(bool *ok = nullptr) const;
    double toDouble(bool *ok = nullptr) const;
    ///@}

    /// The number as text.
    ///@{
    static OrvByteArray number(orvint64 n);
    static OrvByteArray number(double d);
    ///@}

    /// The bytes as a standard string or view.
    ///@{
    const std::string &toStdString() const { return m_data; }
    std::string_view view() const { return m_data; }
    operator std::string_view() const { return m_data; }
    ///@}

    friend bool operator==(const OrvByteArray &, const OrvByteArray &) = default;
    friend auto operator<=>(const OrvByteArray &a, const OrvByteArray &b) { return a.m_data <=> b.m_data; }
    friend bool operator==(const OrvByteArray &a, const char *b) { return a.m_data == (b ? b : ""); }

    /// Appends bytes.
    OrvByteArray &operator+=(std::string_view bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    friend OrvByteArray operator+(OrvByteArray a, std::string_view b)
    {
        a.m_data.append(b);
        return a;
    }

private:
    std::string m_data;
};

// ---------------------------------------------------------------------------
// OrvString

/// Unicode text, kept as UTF-8: the framework's string.
class OrvString
{
public:
    OrvString() = default;
    /// From UTF-8 text; malformed input is repaired (see the header comment).
    OrvString(const char *utf8) : OrvString(fromUtf8(utf8 ? std::string_view(utf8) : std::string_view())) {}
    /// Text from UTF-8.
    ///@{
    OrvString(std::string_view utf8) : OrvString(fromUtf8(utf8)) {}
    explicit OrvString(const std::string &utf8) : OrvString(fromUtf8(std::string_view(utf8))) {}
    ///@}

    /// Text from UTF-8 or from Latin-1.
    ///@{
    static OrvString fromUtf8(std::string_view bytes);
    static OrvString fromUtf8(const OrvByteArray &bytes) { return fromUtf8(bytes.view()); }
    static OrvString fromUtf8(const char *bytes) { return fromUtf8(std::string_view(bytes ? bytes : "")); }
    static OrvString fromUtf8(const std::string &bytes) { return fromUtf8(std::string_view(bytes)); }
    static OrvString fromLatin1(std::string_view bytes);
    static OrvString fromLatin1(const OrvByteArray &bytes) { return fromLatin1(bytes.view()); }
    static OrvString fromLatin1(const char *bytes) { return fromLatin1(std::string_view(bytes ? bytes : "")); }
    ///@}
    /// From UTF-16 code units; lone surrogates become U+FFFD.
    static OrvString fromUtf16(std::u16string_view units);
    /// Adopts bytes the caller guarantees to be valid UTF-8 (no check).
    static OrvString fromValidUtf8(std::string bytes);
    /// Text of one code point.
    static OrvString fromUcs4(char32_t codePoint);

    /// The number as text.
    ///@{
    static OrvString number(int n) { return number(static_cast<long long>(n)); }
    static OrvString number(unsigned n) { return number(static_cast<unsigned long long>(n)); }
    static OrvString number(long n) { return number(static_cast<long long>(n)); }
    static OrvString number(unsigned long n) { return number(static_cast<unsigned long long>(n)); }
    static OrvString number(long long n);
    static OrvString number(unsigned long long n);
    ///@}
    /// Shortest text that reads back as the same double.
    static OrvString number(double d);

    /// The text as UTF-8 bytes.
    OrvByteArray toUtf8() const { return OrvByteArray(m_data); }
    /// Characters above U+00FF become '?'.
    OrvByteArray toLatin1() const;
    /// The text as UTF-16, as a standard string, or as a view of its UTF-8.
    ///@{
    std::u16string toUtf16() const;
    const std::string &toStdString() const { return m_data; }
    std::string_view utf8View() const { return m_data; }
    ///@}

    /// Size in UTF-8 bytes; length() counts UTF-16 code units like the protocol's peers do.
    orvsizetype size() const { return orvsizetype(m_data.size()); }
    /// The length in UTF-16 code units, and whether the text is empty.
    ///@{
    orvsizetype length() const;
    bool isEmpty() const { return m_data.empty(); }
    void clear() { m_data.clear(); }
    ///@}

    /// Whether the text starts with, ends with or contains the given text.
    ///@{
    bool startsWith(std::string_view prefix) const { return m_data.starts_with(prefix); }
    bool startsWith(const OrvString &prefix) const { return m_data.starts_with(prefix.m_data); }
    bool startsWith(const char *prefix) const { return m_data.starts_with(prefix ? prefix : ""); }
    bool endsWith(std::string_view suffix) const { return m_data.ends_with(suffix); }
    bool endsWith(const OrvString &suffix) const { return m_data.ends_with(suffix.m_data); }
    bool endsWith(const char *suffix) const { return m_data.ends_with(suffix ? suffix : ""); }
    bool contains(std::string_view text) const { return m_data.find(text) != std::string::npos; }
    ///@}

    /// The text read as a number; `ok` tells whether it was one.
    ///@{
    int toInt(bool *ok = nullptr) const;
    orvint64 toLongLong(bool *ok = nullptr) const;
    orvuint64 toULongLong(bool *ok = nullptr) const;
    double toDouble(bool *ok = nullptr) const;
    ///@}

    /// Appends text.
    ///@{
    OrvString &append(const OrvString &other)
    {
        m_data += other.m_data;
        return *this;
    }
    OrvString &operator+=(const OrvString &other)
    {
        m_data += other.m_data;
        return *this;
    }
    ///@}
    friend OrvString operator+(OrvString a, const OrvString &b)
    {
        a.m_data += b.m_data;
        return a;
    }

    friend bool operator==(const OrvString &, const OrvString &) = default;
    friend auto operator<=>(const OrvString &a, const OrvString &b) { return a.m_data <=> b.m_data; }
    friend bool operator==(const OrvString &a, const char *b) { return a.m_data == (b ? b : ""); }

    /// A hash of the text, for unordered containers.
    size_t hash() const { return std::hash<std::string>()(m_data); }

private:
    std::string m_data; // always valid UTF-8
};

/// \cond
template<>
struct std::hash<OrvString>
{
    size_t operator()(const OrvString &s) const noexcept { return s.hash(); }
};
/// \endcond

/// \cond
template<>
struct std::hash<OrvByteArray>
{
    size_t operator()(const OrvByteArray &b) const noexcept { return std::hash<std::string>()(b.toStdString()); }
};
/// \endcond
