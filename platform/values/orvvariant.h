/// \file
/// OrvVariant: a value of any registered type, with its metatype.
///
/// Values up to 32 bytes (strings among them) are kept inline, at no cost in
/// size: the metatype and the 16-aligned storage take 48 bytes either way;
/// larger ones on the heap. An invalid (empty) variant holds nothing and has
/// the invalid metatype.
///
/// Thread safety: like a value type; distinct variants may be used from
/// different threads.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/values/orvmetatype.h"
#include "platform/base/orvstring.h"

#include <type_traits>

class OrvVariant;
/// Lists and maps of variants.
///@{
using OrvVariantList = OrvList<OrvVariant>;
using OrvVariantMap = OrvMap<OrvString, OrvVariant>;
///@}

/// A value of any registered type, kept inline when small: what crosses between the channel and the host's methods.
class OrvVariant
{
public:
    OrvVariant() noexcept = default;
    /// A copy of the value at `copy` (a default-constructed value when null).
    OrvVariant(OrvMetaType type, const void *copy = nullptr);
    /// Copies and moves the value.
    ///@{
    OrvVariant(const OrvVariant &other);
    OrvVariant(OrvVariant &&other) noexcept;
    OrvVariant &operator=(const OrvVariant &other);
    OrvVariant &operator=(OrvVariant &&other) noexcept;
    ///@}
    ~OrvVariant();

    /// A variant of a boolean, number or string.
    ///@{
    OrvVariant(bool b) : OrvVariant(OrvMetaType(int(OrvMetaType::Bool)), &b) {}
    OrvVariant(int n) : OrvVariant(OrvMetaType(int(OrvMetaType::Int)), &n) {}
    OrvVariant(unsigned n) : OrvVariant(OrvMetaType(int(OrvMetaType::UInt)), &n) {}
    OrvVariant(long long n) : OrvVariant(OrvMetaType(int(OrvMetaType::LongLong)), &n) {}
    OrvVariant(unsigned long long n) : OrvVariant(OrvMetaType(int(OrvMetaType::ULongLong)), &n) {}
    OrvVariant(double d) : OrvVariant(OrvMetaType(int(OrvMetaType::Double)), &d) {}
    OrvVariant(const char *utf8);
    OrvVariant(const OrvString &s);
    OrvVariant(const OrvByteArray &b);
    OrvVariant(const OrvVariantList &list);
    ///@}
    /// Take the container's elements over: building a nested value level by
    /// level then costs no copy of each subtree.
    OrvVariant(OrvVariantList &&list);
    /// A variant of a map, or of a JSON value (kept as JSON).
    ///@{
    OrvVariant(OrvVariantMap &&map);
    OrvVariant(const OrvVariantMap &map);
    OrvVariant(const OrvJsonValue &value);
    OrvVariant(const OrvJsonObject &object);
    OrvVariant(const OrvJsonArray &array);
    ///@}
    /// A pointer to a reflected object makes a variant holding that object,
    /// as fromValue() does ("Class*"). No other pointer converts: without this
    /// a pointer would silently become a bool.
    template<typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>) OrvVariant(T *pointer)
        : OrvVariant(pointerMetaType<T>(), &pointer)
    {
    }

    /// A variant of T's metatype; invalid when T has none.
    template<typename T>
    static OrvVariant fromValue(const T &value);

    /// Whether the variant holds a value.
    bool isValid() const { return m_type.isValid(); }
    /// True for an invalid variant and for one holding a null pointer or a JSON null.
    bool isNull() const;
    /// The type of the value.
    ///@{
    OrvMetaType metaType() const { return m_type; }
    int typeId() const { return m_type.id(); }
    ///@}
    /// Null for an invalid variant.
    const char *typeName() const { return m_type.name(); }
    /// The value's storage.
    ///@{
    const void *data() const { return isValid() ? storage() : nullptr; }
    void *data();
    const void *constData() const { return data(); }
    ///@}

    /// Whether the value converts to the type.
    bool canConvert(OrvMetaType target) const { return OrvMetaType::canConvert(m_type, target); }
    /// Converts in place; on failure the variant becomes a default value of
    /// `target` and false is returned.
    bool convert(OrvMetaType target);

    /// The value as T: the held value when the type is T, else a converted
    /// copy, else a default-constructed T.
    template<typename T>
    T value() const;

    /// The value converted, or a default value when it does not convert.
    ///@{
    bool toBool() const;
    int toInt(bool *ok = nullptr) const;
    orvint64 toLongLong(bool *ok = nullptr) const;
    double toDouble(bool *ok = nullptr) const;
    OrvString toString() const;
    OrvByteArray toByteArray() const;
    OrvVariantList toList() const;
    OrvVariantMap toMap() const;
    OrvJsonValue toJsonValue() const;
    ///@}

    /// Makes the variant invalid.
    void clear();

    // Same type and equal values; numbers of different types compare by value.
    friend bool operator==(const OrvVariant &a, const OrvVariant &b);

private:
    template<typename T>
    static OrvMetaType pointerMetaType()
    {
        static_assert(OrvPrivate::ObjectPointer<T *>,
                      "OrvVariant(T *): only a pointer to a reflected object (a class with ORV_OBJECT) makes a "
                      "variant; for another pointer register its type and use OrvVariant::fromValue, or pass "
                      "the value it points to");
        return OrvMetaType::fromType<T *>();
    }

    static constexpr unsigned InlineSize = 32;
    bool isInline() const;
    const void *storage() const;
    void *storage();
    void constructFrom(OrvMetaType type, const void *copy);

    OrvMetaType m_type;
    union
    {
        alignas(std::max_align_t) unsigned char m_inline[InlineSize];
        void *m_heap;
    };
};

inline bool OrvVariant::isInline() const
{
    // Inline storage is moved by the type's move constructor, which the
    // registry always provides. A type whose move may throw (a copy that
    // throws, used as its move) lives on the heap: a variant's move only
    // passes the pointer on, and never throws.
    return m_type.sizeOf() <= InlineSize && m_type.alignOf() <= alignof(std::max_align_t)
           && (m_type.flags() & OrvMetaType::IsNothrowMovable);
}

inline const void *OrvVariant::storage() const { return isInline() ? static_cast<const void *>(m_inline) : m_heap; }
inline void *OrvVariant::storage() { return isInline() ? static_cast<void *>(m_inline) : m_heap; }

template<typename T>
OrvVariant OrvVariant::fromValue(const T &value)
{
    if constexpr (std::is_same_v<T, OrvVariant>) {
        return value;
    } else {
        const OrvMetaType type = OrvMetaType::fromType<T>();
        if (!type.isValid())
            return OrvVariant();
        return OrvVariant(type, &value);
    }
}

template<typename T>
T OrvVariant::value() const
{
    if constexpr (std::is_same_v<T, OrvVariant>) {
        return *this;
    } else {
        const OrvMetaType target = OrvMetaType::fromType<T>();
        if (!target.isValid() || !isValid())
            return T();
        if (m_type == target)
            return *static_cast<const T *>(storage());
        T result{};
        if (OrvMetaType::convert(m_type, storage(), target, &result))
            return result;
        return T();
    }
}

// The logger prints a variant as OrvVariant(<type name>, <value>), or
// OrvVariant(Invalid) when it holds nothing (see orvlogging.h).

// The logger's form of a variant (documented in orvlogging.h).
class OrvDebug;
/// Prints the variant's type and value.
OrvDebug &operator<<(OrvDebug &debug, const OrvVariant &value);

// Standard types and described structs as values.
#include "platform/values/orvstandardtypes.h"
