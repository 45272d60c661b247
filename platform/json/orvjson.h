/// \file
/// JSON values, arrays, objects and documents, with RFC 8259 text in and out.
///
/// OrvJsonValue holds one JSON value: null, a boolean, a number (always a
/// double, as in JavaScript), a string, an array or an object, or Undefined,
/// which is what a missing member or an index out of range reads as.
/// OrvJsonArray and OrvJsonObject are the containers; OrvJsonDocument turns
/// text into values and back.
///
/// Copies are cheap: strings longer than a few bytes, arrays and objects keep
/// their data in a block shared by all copies, and a write to one copy first
/// makes that copy's block private (copy-on-write). Values nested inside a
/// container are themselves shared the same way, so changing a nested array
/// taken out of a copy, and putting it back, never touches the original.
///
/// Object members are kept sorted by key (byte order of the UTF-8 key), so
/// iteration and the written text are deterministic. Inserting a key that is
/// already there replaces its value; in parsed text the last duplicate wins.
///
/// Undefined follows JavaScript: it can be stored like any value, an Undefined
/// array element is written as null, and an object member whose value is
/// Undefined is left out of the written text.
///
/// Thread safety: reentrant. Distinct objects may be used from different
/// threads at the same time, also when they are copies sharing one block (the
/// reference count is atomic and a shared block is never written). One object
/// may be read from several threads at once, but written only while no other
/// thread uses that same object.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvglobal.h"
#include "platform/base/orvstring.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

class OrvDebug;
class OrvVariant;
class OrvJsonArray;
class OrvJsonObject;
struct OrvJsonParseError;

namespace OrvJsonPrivate {
/// The head of every shared block: strings, arrays and objects.
struct Shared
{
    /// References to the shared data.
    mutable std::atomic<int> ref{1};
};
template<typename T>
struct Block;
struct Access;
} // namespace OrvJsonPrivate

// ---------------------------------------------------------------------------
// OrvJsonValue

/// A JSON value: null, boolean, number, string, array, object, or undefined (no value). Arrays and objects share their data on copy.
class OrvJsonValue
{
public:
    /// The kind of value.
    enum Type : std::uint8_t { Null, Bool, Double, String, Array, Object, Undefined };

    /// A null, undefined or boolean value.
    ///@{
    OrvJsonValue(Type type = Null) noexcept { setPlain(type <= Undefined ? type : Undefined); }
    OrvJsonValue(std::nullptr_t) noexcept : OrvJsonValue(Null) {}
    OrvJsonValue(bool b) noexcept
    {
        setPlain(Bool);
        m_rep.payload.boolean = b;
    }
    ///@}
    /// A number.
    OrvJsonValue(double d) noexcept
    {
        setPlain(Double);
        m_rep.payload.number = d;
    }
    /// A number from an integer.
    OrvJsonValue(int n) noexcept : OrvJsonValue(double(n)) {}
    /// Integers beyond 2^53 in magnitude lose precision, as in JavaScript.
    OrvJsonValue(orvint64 n) noexcept : OrvJsonValue(double(n)) {}
    template<
        typename Integer,
        std::enable_if_t<
            std::is_integral_v<
                Integer> && !std::is_same_v<Integer, bool> && !std::is_same_v<Integer, char> && !std::is_same_v<Integer, int> && !std::is_same_v<Integer, orvint64>,
            int> = 0>
    /// A number from any integer type.
    OrvJsonValue(Integer n) noexcept : OrvJsonValue(double(n))
    {
    }
    /// UTF-8 text; malformed bytes are repaired as OrvString does. A null
    /// pointer gives the empty string.
    OrvJsonValue(const char *utf8);
    /// A string, array or object value.
    ///@{
    OrvJsonValue(std::string_view utf8);
    OrvJsonValue(const std::string &utf8) : OrvJsonValue(std::string_view(utf8)) {}
    OrvJsonValue(const OrvString &text);
    OrvJsonValue(const OrvJsonArray &array) noexcept;
    OrvJsonValue(OrvJsonArray &&array) noexcept;
    OrvJsonValue(const OrvJsonObject &object) noexcept;
    OrvJsonValue(OrvJsonObject &&object) noexcept;
    ///@}
    // Without these a pointer or a char would silently become a bool or a number.
    OrvJsonValue(const void *) = delete;
    OrvJsonValue(char) = delete;

    /// Copies share the value's data.
    ///@{
    OrvJsonValue(const OrvJsonValue &other) noexcept : m_rep(other.m_rep) { retain(); }
    OrvJsonValue(OrvJsonValue &&other) noexcept : m_rep(other.m_rep) { other.setPlain(Null); }
    OrvJsonValue &operator=(const OrvJsonValue &other) noexcept
    {
        OrvJsonValue copy(other);
        swap(copy);
        return *this;
    }
    ///@}
    /// Moves the value, leaving null.
    OrvJsonValue &operator=(OrvJsonValue &&other) noexcept
    {
        OrvJsonValue moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~OrvJsonValue()
    {
        if (m_rep.inl.tag == SharedTag)
            releaseShared();
    }
    /// Exchanges two values.
    void swap(OrvJsonValue &other) noexcept { std::swap(m_rep, other.m_rep); }

    /// The kind of value.
    ///@{
    Type type() const noexcept { return Type(m_rep.inl.type); }
    bool isNull() const noexcept { return type() == Null; }
    bool isBool() const noexcept { return type() == Bool; }
    bool isDouble() const noexcept { return type() == Double; }
    bool isString() const noexcept { return type() == String; }
    bool isArray() const noexcept { return type() == Array; }
    bool isObject() const noexcept { return type() == Object; }
    bool isUndefined() const noexcept { return type() == Undefined; }
    ///@}
    /// Asks the memory system for the block behind a string, array or object
    /// without waiting for it, so that a walk over a large tree can name the
    /// blocks it needs next early.
    void prefetch() const noexcept
    {
        if (m_rep.inl.tag == SharedTag)
            __builtin_prefetch(m_rep.payload.shared);
    }

    /// Each reading gives defaultValue when the value is not of that kind.
    bool toBool(bool defaultValue = false) const noexcept;
    /// The number, or `defaultValue` when the value is no number.
    double toDouble(double defaultValue = 0) const noexcept;
    /// Only a number that is whole and within the signed 32-bit range; a
    /// string of digits is not a number.
    int toInt(int defaultValue = 0) const noexcept;
    /// Only a number that is whole and within ±2^53, where doubles are exact.
    orvint64 toInteger(orvint64 defaultValue = 0) const noexcept;
    /// The string, or empty (or `defaultValue`) when the value is no string.
    ///@{
    OrvString toString() const;
    OrvString toString(const OrvString &defaultValue) const;
    ///@}
    /// The UTF-8 bytes of a string without a copy (empty unless a string);
    /// valid while this value lives and is not assigned to.
    std::string_view toStringView() const noexcept
    {
        if (!isString())
            return {};
        if (m_rep.inl.tag == SharedTag)
            return sharedText();
        return {m_rep.inl.chars, m_rep.inl.tag};
    }
    /// The array or object, or an empty one when the value is neither.
    ///@{
    OrvJsonArray toArray() const noexcept;
    OrvJsonObject toObject() const noexcept;
    ///@}

    /// Member of an object value, element of an array value; Undefined when
    /// there is none.
    OrvJsonValue operator[](std::string_view key) const;
    /// The member `key` of an object value; undefined when there is none.
    ///@{
    OrvJsonValue operator[](const char *key) const { return (*this)[std::string_view(key ? key : "")]; }
    OrvJsonValue operator[](const OrvString &key) const { return (*this)[key.utf8View()]; }
    ///@}
    /// The element at `index` of an array value; undefined when there is none.
    template<typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    OrvJsonValue operator[](Integer index) const
    {
        return elementAt(orvsizetype(index));
    }

    /// Conversions to and from the variant type.
    OrvVariant toVariant() const;
    /// The JSON form of a variant.
    static OrvJsonValue fromVariant(const OrvVariant &v);

    /// Parses a value of any type, also a lone scalar such as 3 or "text"
    /// (OrvJsonDocument::fromJson wants an object or an array). On failure
    /// gives Undefined and, when error is given, the offset and the reason.
    static OrvJsonValue fromJson(std::string_view text, OrvJsonParseError *error = nullptr);

    // Same type and same content; numbers compare as doubles (so 0 == -0).
    friend bool operator==(const OrvJsonValue &a, const OrvJsonValue &b) noexcept;

private:
    friend struct OrvJsonPrivate::Access;

    // Strings of up to 14 bytes live inside the value; the tag then holds
    // their size. SharedTag marks a value that holds a reference to a block.
    static constexpr std::uint8_t InlineCapacity = 14;
    static constexpr std::uint8_t SharedTag = 0x80;

    struct InlineRep
    {
        std::uint8_t type;
        std::uint8_t tag;
        char chars[InlineCapacity];
    };
    struct PayloadRep
    {
        std::uint8_t type;
        std::uint8_t tag;
        union
        {
            bool boolean;
            double number;
            OrvJsonPrivate::Shared *shared;
        };
    };
    // Both members start with type and tag, which are read through `inl`
    // whichever member was written last.
    union Rep
    {
        InlineRep inl;
        PayloadRep payload;
    };

    // The whole value in one 16-byte store: a value written in parts and
    // soon read whole (by a move or a swap) stalls the read until the parts
    // have reached the cache.
    void store(std::uint8_t type, std::uint8_t tag, std::uint64_t payloadBits) noexcept
    {
        using Words = std::uint64_t __attribute__((vector_size(16)));
        const std::uint64_t head = std::endian::native == std::endian::little
                                       ? std::uint64_t(type) | std::uint64_t(tag) << 8
                                       : std::uint64_t(type) << 56 | std::uint64_t(tag) << 48;
        const Words words = {head, payloadBits};
        std::memcpy(static_cast<void *>(&m_rep), &words, sizeof words);
    }
    void setPlain(Type type) noexcept { store(type, 0, 0); }
    void setShared(Type type, OrvJsonPrivate::Shared *block) noexcept
    {
        store(type, block ? SharedTag : 0, std::uint64_t(reinterpret_cast<std::uintptr_t>(block)));
    }
    void retain() const noexcept
    {
        if (m_rep.inl.tag == SharedTag)
            m_rep.payload.shared->ref.fetch_add(1, std::memory_order_relaxed);
    }
    void releaseShared() noexcept;
    std::string_view sharedText() const noexcept;
    void setText(std::string_view validUtf8);
    OrvJsonValue elementAt(orvsizetype index) const;

    Rep m_rep;
};

static_assert(sizeof(OrvJsonValue) == 16);

// ---------------------------------------------------------------------------
// OrvJsonArray

/// A JSON array; copies share the data until one changes.
class OrvJsonArray
{
public:
    /// Container types, for standard algorithms.
    ///@{
    using value_type = OrvJsonValue;
    using size_type = orvsizetype;
    using const_iterator = const OrvJsonValue *;
    using iterator = const_iterator;
    ///@}

    OrvJsonArray() noexcept = default;
    /// An array of the given values, a copy or a moved array.
    ///@{
    OrvJsonArray(std::initializer_list<OrvJsonValue> values);
    OrvJsonArray(const OrvJsonArray &other) noexcept;
    OrvJsonArray(OrvJsonArray &&other) noexcept : d(std::exchange(other.d, nullptr)) {}
    OrvJsonArray &operator=(const OrvJsonArray &other) noexcept;
    OrvJsonArray &operator=(OrvJsonArray &&other) noexcept;
    ///@}
    ~OrvJsonArray();
    /// Exchanges two arrays.
    void swap(OrvJsonArray &other) noexcept { std::swap(d, other.d); }

    /// The number of elements.
    ///@{
    orvsizetype size() const noexcept;
    orvsizetype count() const noexcept { return size(); }
    bool isEmpty() const noexcept { return size() == 0; }
    ///@}

    /// Undefined when i is out of range.
    OrvJsonValue at(orvsizetype i) const;
    /// Elements of the array; undefined past its end.
    ///@{
    OrvJsonValue operator[](orvsizetype i) const { return at(i); }
    OrvJsonValue first() const { return at(0); }
    OrvJsonValue last() const { return at(size() - 1); }
    bool contains(const OrvJsonValue &value) const noexcept;
    ///@}

    /// Adds an element at the end or the start.
    ///@{
    void append(OrvJsonValue value);
    void prepend(OrvJsonValue value) { insert(0, std::move(value)); }
    ///@}
    /// An index beyond either end inserts at that end.
    void insert(orvsizetype i, OrvJsonValue value);
    /// The index-taking writers below ignore an index out of range.
    void replace(orvsizetype i, OrvJsonValue value);
    /// Removes elements.
    ///@{
    void removeAt(orvsizetype i);
    OrvJsonValue takeAt(orvsizetype i);
    void removeFirst() { removeAt(0); }
    void removeLast() { removeAt(size() - 1); }
    void clear() noexcept;
    void reserve(orvsizetype capacity);
    ///@}

    /// Appends an element.
    OrvJsonArray &operator<<(OrvJsonValue value)
    {
        append(std::move(value));
        return *this;
    }

    /// Iterators over the elements.
    ///@{
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    ///@}

    friend bool operator==(const OrvJsonArray &a, const OrvJsonArray &b) noexcept;

    /// Conversions to and from variant lists.
    static OrvJsonArray fromVariantList(const OrvList<OrvVariant> &list);
    /// The elements as variants.
    OrvList<OrvVariant> toVariantList() const;

private:
    friend struct OrvJsonPrivate::Access;
    using Data = OrvJsonPrivate::Block<OrvJsonValue>;

    void detach(orvsizetype minimumCapacity);

    Data *d = nullptr; // null: empty
};

// ---------------------------------------------------------------------------
// OrvJsonKey

/// The key of an object member: UTF-8 text kept inside the key up to 14 bytes
/// and in a shared block beyond, like a string value, so that members are
/// small and move by their bytes. It reads like an OrvString and turns into
/// one wherever one is wanted.
class OrvJsonKey
{
public:
    OrvJsonKey() noexcept = default;
    /// Malformed bytes are repaired as OrvString does.
    OrvJsonKey(const char *utf8) : m_text(utf8) {}
    /// A key from UTF-8 or text.
    ///@{
    OrvJsonKey(std::string_view utf8) : m_text(utf8) {}
    OrvJsonKey(const std::string &utf8) : m_text(std::string_view(utf8)) {}
    OrvJsonKey(const OrvString &text) : m_text(text) {}
    ///@}

    /// The key as UTF-8, a standard string or text, and its size.
    ///@{
    std::string_view utf8View() const noexcept { return m_text.toStringView(); }
    std::string toStdString() const { return std::string(utf8View()); }
    OrvString toString() const { return m_text.toString(); }
    operator OrvString() const { return toString(); }
    orvsizetype size() const noexcept { return orvsizetype(utf8View().size()); }
    bool isEmpty() const noexcept { return utf8View().empty(); }
    bool startsWith(std::string_view prefix) const noexcept { return utf8View().starts_with(prefix); }
    ///@}

    friend bool operator==(const OrvJsonKey &a, const OrvJsonKey &b) noexcept { return a.utf8View() == b.utf8View(); }
    friend bool operator==(const OrvJsonKey &a, std::string_view b) noexcept { return a.utf8View() == b; }
    friend bool operator==(const OrvJsonKey &a, const std::string &b) noexcept { return a.utf8View() == b; }
    friend bool operator==(const OrvJsonKey &a, const char *b) noexcept
    {
        return a.utf8View() == std::string_view(b ? b : "");
    }
    friend bool operator==(const OrvJsonKey &a, const OrvString &b) noexcept { return a.utf8View() == b.utf8View(); }
    friend auto operator<=>(const OrvJsonKey &a, const OrvJsonKey &b) noexcept { return a.utf8View() <=> b.utf8View(); }

private:
    friend struct OrvJsonPrivate::Access;
    OrvJsonValue m_text; // a string, or null for the empty key
};

// ---------------------------------------------------------------------------
// OrvJsonObject

/// A JSON object: members by key; copies share the data until one changes.
class OrvJsonObject
{
public:
    /// One member; `for (const auto &[key, value] : object)` reads both.
    struct Member
    {
        /// The member's key and value.
        ///@{
        OrvJsonKey key;
        OrvJsonValue value;
        ///@}
    };

    /// An iterator over the members.
    class const_iterator
    {
    public:
        /// Iterator types, for standard algorithms.
        ///@{
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Member;
        using difference_type = std::ptrdiff_t;
        using pointer = const Member *;
        using reference = const Member &;
        ///@}

        const_iterator() noexcept = default;
        /// An iterator at `member`.
        explicit const_iterator(const Member *member) noexcept : m_member(member) {}

        /// The member, and moving between members.
        ///@{
        const OrvJsonKey &key() const noexcept { return m_member->key; }
        const OrvJsonValue &value() const noexcept { return m_member->value; }
        reference operator*() const noexcept { return *m_member; }
        pointer operator->() const noexcept { return m_member; }
        const_iterator &operator++() noexcept
        {
            ++m_member;
            return *this;
        }
        const_iterator operator++(int) noexcept { return const_iterator(m_member++); }
        const_iterator &operator--() noexcept
        {
            --m_member;
            return *this;
        }
        const_iterator operator--(int) noexcept { return const_iterator(m_member--); }
        ///@}
        friend bool operator==(const const_iterator &, const const_iterator &) noexcept = default;

    private:
        const Member *m_member = nullptr;
    };
    /// Container types, for standard algorithms.
    ///@{
    using iterator = const_iterator;
    using value_type = Member;
    using size_type = orvsizetype;
    ///@}

    OrvJsonObject() noexcept = default;
    /// { {"type", 10}, {"id", 3} }; a repeated key keeps its last value.
    OrvJsonObject(std::initializer_list<Member> members);
    /// Copies share the members until one changes.
    ///@{
    OrvJsonObject(const OrvJsonObject &other) noexcept;
    OrvJsonObject(OrvJsonObject &&other) noexcept : d(std::exchange(other.d, nullptr)) {}
    OrvJsonObject &operator=(const OrvJsonObject &other) noexcept;
    OrvJsonObject &operator=(OrvJsonObject &&other) noexcept;
    ///@}
    ~OrvJsonObject();
    /// Exchanges two objects.
    void swap(OrvJsonObject &other) noexcept { std::swap(d, other.d); }

    /// The number of members.
    ///@{
    orvsizetype size() const noexcept;
    orvsizetype count() const noexcept { return size(); }
    bool isEmpty() const noexcept { return size() == 0; }
    ///@}
    /// The keys in iteration order (sorted).
    OrvList<OrvString> keys() const;

    /// Whether there is a member `key`.
    ///@{
    bool contains(std::string_view key) const noexcept;
    bool contains(const char *key) const noexcept { return contains(std::string_view(key ? key : "")); }
    bool contains(const OrvString &key) const noexcept { return contains(key.utf8View()); }
    ///@}

    /// Undefined when the key is missing.
    OrvJsonValue value(std::string_view key) const;
    /// The value of member `key`; undefined when there is none.
    ///@{
    OrvJsonValue value(const char *key) const { return value(std::string_view(key ? key : "")); }
    OrvJsonValue value(const OrvString &key) const { return value(key.utf8View()); }
    OrvJsonValue operator[](std::string_view key) const { return value(key); }
    OrvJsonValue operator[](const char *key) const { return value(key); }
    OrvJsonValue operator[](const OrvString &key) const { return value(key.utf8View()); }
    ///@}

    /// The member `key`, or end().
    ///@{
    const_iterator find(std::string_view key) const noexcept;
    const_iterator find(const char *key) const noexcept { return find(std::string_view(key ? key : "")); }
    const_iterator find(const OrvString &key) const noexcept { return find(key.utf8View()); }
    ///@}

    /// Adds the member, or replaces the value of an existing one. Building an
    /// object of n members costs O(n) when the keys come in order and
    /// O(n log n) otherwise: a large object sorts late arrivals on its next read.
    void insert(OrvString key, OrvJsonValue value);
    /// Removes member `key`.
    ///@{
    void remove(std::string_view key);
    void remove(const char *key) { remove(std::string_view(key ? key : "")); }
    void remove(const OrvString &key) { remove(key.utf8View()); }
    ///@}
    /// Removes the member and gives its value; Undefined when missing.
    OrvJsonValue take(std::string_view key);
    /// Removes a member and gives its value; clear() removes every member.
    ///@{
    OrvJsonValue take(const char *key) { return take(std::string_view(key ? key : "")); }
    OrvJsonValue take(const OrvString &key) { return take(key.utf8View()); }
    void clear() noexcept;
    ///@}
    /// Room for `capacity` members, so that a large object built in key order
    /// is filled without growing.
    void reserve(orvsizetype capacity);
    /// See OrvJsonValue::prefetch().
    void prefetch() const noexcept { __builtin_prefetch(d); }

    /// Iterators over the members.
    ///@{
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    ///@}

    friend bool operator==(const OrvJsonObject &a, const OrvJsonObject &b) noexcept;

    /// Conversions to and from variant maps.
    static OrvJsonObject fromVariantMap(const OrvMap<OrvString, OrvVariant> &map);
    /// The members as variants.
    OrvMap<OrvString, OrvVariant> toVariantMap() const;

private:
    friend struct OrvJsonPrivate::Access;
    using Data = OrvJsonPrivate::Block<Member>;

    void detach(orvsizetype minimumCapacity);
    // Index of the first member whose key is not less than `key`.
    orvsizetype lowerBound(std::string_view key) const noexcept;

    Data *d = nullptr; // null: empty
};

// ---------------------------------------------------------------------------
// OrvJsonParseError

/// Why a JSON text could not be read, and where.
struct OrvJsonParseError
{
    /// What was wrong with the text.
    enum ParseError {
        NoError,
        EmptyDocument, // nothing but white space
        IllegalValue,  // no JSON value starts here (bad literal, stray character)
        IllegalNumber, // leading zero, missing digits, a lone minus sign
        UnterminatedString,
        IllegalEscapeSequence,
        IllegalControlCharacter, // a raw control character inside a string
        MissingMemberName,       // an object member must start with a string
        MissingNameSeparator,    // ':' expected after a member name
        MissingValueSeparator,   // ',' or the closing bracket expected
        TrailingComma,
        UnterminatedArray,
        UnterminatedObject,
        DeepNesting,      // more than OrvJsonDocument::MaximumDepth open containers
        GarbageAtEnd,     // something follows the value
        MissingObject,    // a document needs an object or an array at the top
        DocumentTooLarge, // longer than an int offset can tell
    };

    /// Byte offset into the text where the fault was found.
    int offset = 0;
    /// What was wrong with the text.
    ParseError error = NoError;

    /// The error in words.
    OrvString errorString() const;
};

// ---------------------------------------------------------------------------
// OrvJsonDocument

/// A JSON text's value: an object or an array, read from text and written as text.
class OrvJsonDocument
{
public:
    /// How toJson() writes the text.
    enum JsonFormat {
        // Four blanks per level, one member or element per line, "key": value,
        // and a line break after the last closing bracket.
        Indented,
        // No white space at all.
        Compact,
    };

    /// Containers nested deeper than this are refused by the parser, so that
    /// hostile text cannot drive the recursive code working on parsed values
    /// (conversion, comparison, destruction) into a stack overflow.
    static constexpr int MaximumDepth = 512;

    OrvJsonDocument() noexcept = default;
    /// A document of the object or array.
    ///@{
    explicit OrvJsonDocument(const OrvJsonObject &object) noexcept : m_root(object) {}
    explicit OrvJsonDocument(const OrvJsonArray &array) noexcept : m_root(array) {}
    ///@}

    /// A null document holds neither an object nor an array.
    bool isNull() const noexcept { return !m_root.isObject() && !m_root.isArray(); }
    /// Whether the document holds an object or an array.
    ///@{
    bool isObject() const noexcept { return m_root.isObject(); }
    bool isArray() const noexcept { return m_root.isArray(); }
    ///@}
    /// Empty unless the document holds one.
    OrvJsonObject object() const noexcept { return m_root.toObject(); }
    /// The document's array, or sets its object or array.
    ///@{
    OrvJsonArray array() const noexcept { return m_root.toArray(); }
    void setObject(const OrvJsonObject &object) noexcept { m_root = object; }
    void setArray(const OrvJsonArray &array) noexcept { m_root = array; }
    ///@}

    /// A null document gives empty text.
    OrvByteArray toJson(JsonFormat format = Indented) const;

    /// Only an object or an array at the top makes a document: any other
    /// value gives a null document and the error MissingObject (use
    /// OrvJsonValue::fromJson to read a lone scalar). Malformed text gives a
    /// null document and the error with its offset.
    static OrvJsonDocument fromJson(std::string_view text, OrvJsonParseError *error = nullptr);

    /// The text of any value, in the same forms as toJson; a lone Undefined
    /// is written as null.
    static OrvByteArray serialize(const OrvJsonValue &value, JsonFormat format = Indented);
    /// The same text, cut after `limit` bytes and then ended by orvCutMark;
    /// the work done is bounded by the limit, not by the value's size or depth.
    static std::string serialize(const OrvJsonValue &value, JsonFormat format, std::size_t limit);

    friend bool operator==(const OrvJsonDocument &a, const OrvJsonDocument &b) noexcept { return a.m_root == b.m_root; }

private:
    explicit OrvJsonDocument(OrvJsonValue &&root) noexcept : m_root(std::move(root)) {}

    OrvJsonValue m_root; // Null, an object or an array
};

/// The logger's forms of JSON values (documented in orvlogging.h).
std::string orvDebugForm(const OrvJsonValue &value, std::size_t limit = std::string::npos);
/// The name of a JSON type as the logger's form prints it: "null", "bool",
/// "number", "string", "array", "object" or "undefined".
const char *orvJsonTypeName(OrvJsonValue::Type type);
/// A JSON value received from a client, for a streamed message: its logger's
/// form with the JSON text cut after orvClientInputLimit bytes.
struct OrvClientJsonInput
{
    /// The client's value, cut when printed.
    const OrvJsonValue &value;
};
/// The printed forms of JSON values; client input is marked to be cut and escaped.
///@{
inline OrvClientJsonInput orvClientInput(const OrvJsonValue &value) { return {value}; }
OrvDebug &operator<<(OrvDebug &debug, OrvClientJsonInput input);
OrvDebug &operator<<(OrvDebug &debug, const OrvJsonValue &value);
OrvDebug &operator<<(OrvDebug &debug, const OrvJsonKey &key);
OrvDebug &operator<<(OrvDebug &debug, const OrvJsonObject &object);
OrvDebug &operator<<(OrvDebug &debug, const OrvJsonArray &array);
///@}
