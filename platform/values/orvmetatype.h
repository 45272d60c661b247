/// \file
/// OrvMetaType: the registry of value types the framework can carry in an
/// OrvVariant, copy across threads, convert and print.
///
/// A type is known by a numeric id and a name. Built-in types have fixed ids
/// (OrvMetaType::Type); user types are registered at run time with
/// orvRegisterMetaType<T>("Name") or, for a type whose name should be known
/// everywhere, by ORV_DECLARE_METATYPE(T, "Name") next to the type. Pointers
/// to reflected classes (subclasses of OrvObject) need no registration: they
/// are registered lazily as "ClassName*" the first time they are asked for.
/// A C++ type that is none of these has no metatype: fromType<T>() gives an
/// invalid metatype whose id is 0.
///
/// Conversions between ids live in one table (see orvconversions.cpp for the
/// built-in part); users add theirs with registerConverter.
///
/// Thread safety: all static functions may be called from any thread. The
/// registry only grows; an OrvMetaType stays valid for the life of the process.
#pragma once

#include "platform/base/orvglobal.h"
#include "platform/base/orvlogging.h"

#include <functional>
#include <map>
#include <vector>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

class OrvMetaObject;
class OrvObject;

/// Everything the registry knows about one type.
struct OrvMetaTypeInterface
{
    /// The type's id in the registry.
    int id = 0;
    const char *name = nullptr; ///< owned by the registry, never freed
    /// The size, alignment and flags of the type, and how to construct, copy, move and destroy one.
    ///@{
    unsigned size = 0;
    unsigned alignment = 0;
    unsigned flags = 0;
    void (*defaultConstruct)(void *where) = nullptr;
    void (*copyConstruct)(void *where, const void *from) = nullptr;
    void (*moveConstruct)(void *where, void *from) = nullptr;
    void (*destruct)(void *where) = nullptr;
    ///@}
    bool (*equals)(const void *a, const void *b) = nullptr; ///< null: values never compare equal
    /// Prints a value of the type.
    void (*debugStream)(OrvDebug &debug, const void *value) = nullptr;
    const OrvMetaObject *metaObject = nullptr; ///< the class that declares the type, if any
    /// The C++ type.
    const std::type_info *typeInfo = nullptr;
};

/// A registered type: its id and name, and how to construct, copy, compare, print and convert its values. Registration is process-wide and thread-safe.
class OrvMetaType
{
public:
    /// Fixed ids of the built-in types.
    enum Type : int {
        UnknownType = 0,
        Void,
        Bool,
        Char, // plain 8-bit char
        SChar,
        UChar,
        Short,
        UShort,
        Int,
        UInt,
        Long,
        ULong,
        LongLong,
        ULongLong,
        Float,
        Double,
        String,      // OrvString
        ByteArray,   // OrvByteArray
        Variant,     // OrvVariant
        VariantList, // OrvList<OrvVariant>
        VariantMap,  // OrvMap<OrvString, OrvVariant>
        JsonValue,
        JsonObject,
        JsonArray,
        ObjectStar, // OrvObject*
        Nullptr,    // std::nullptr_t
        LastBuiltinType = Nullptr,
        User = 1024 // first id given to a registered type
    };

    /// What a type is.
    enum TypeFlag : unsigned {
        NeedsConstruction = 0x1,
        NeedsDestruction = 0x2,
        PointerToOrvObject = 0x4,
        IsEnumeration = 0x8,
        IsUnsignedEnumeration = 0x10,
        IsGadget = 0x20,
        SharedPointerToOrvObject = 0x40,
        WeakPointerToOrvObject = 0x80,
        TrackingPointerToOrvObject = 0x100,
        IsPointer = 0x200,
        // Copied and moved by copying its bytes (set by the registry).
        IsTriviallyCopyable = 0x400,
    };

    constexpr OrvMetaType() = default;
    /// The type with this id; invalid when no type has it.
    explicit OrvMetaType(int typeId);
    /// The metatype of a registered type.
    explicit OrvMetaType(const OrvMetaTypeInterface *iface) : m_iface(iface) {}

    /// The metatype of `T`.
    template<typename T>
    static OrvMetaType fromType();
    /// Exact lookup by registered name ("int", "OrvString", "Counter*").
    static OrvMetaType fromName(std::string_view name);

    /// Whether it names a registered type, and its id (0 for none).
    ///@{
    bool isValid() const { return m_iface != nullptr; }
    int id() const { return m_iface ? m_iface->id : 0; }
    ///@}
    /// Null for an invalid type.
    const char *name() const { return m_iface ? m_iface->name : nullptr; }
    /// The type's size, alignment, flags, meta-object (for pointers to reflected classes) and interface.
    ///@{
    unsigned sizeOf() const { return m_iface ? m_iface->size : 0; }
    unsigned alignOf() const { return m_iface ? m_iface->alignment : 0; }
    unsigned flags() const { return m_iface ? m_iface->flags : 0; }
    const OrvMetaObject *metaObject() const { return m_iface ? m_iface->metaObject : nullptr; }
    const OrvMetaTypeInterface *iface() const { return m_iface; }
    ///@}

    /// Constructs a value in `where` (storage of sizeOf()/alignOf()): a copy of
    /// `copy`, or a default-constructed value when `copy` is null.
    void construct(void *where, const void *copy = nullptr) const;
    /// Destroys the value at `where` without freeing memory.
    void destruct(void *where) const;
    /// Heap forms of the above.
    void *create(const void *copy = nullptr) const;
    /// Destroys and frees a value; compares and prints values.
    ///@{
    void destroy(void *data) const;
    bool equals(const void *a, const void *b) const;
    void debugStream(OrvDebug &debug, const void *value) const;
    ///@}

    /// Conversions. `to` must point at a constructed value of type `toType`,
    /// which is overwritten on success.
    static bool canConvert(OrvMetaType fromType, OrvMetaType toType);
    /// Converts a value between registered types; false when no conversion exists or it failed.
    static bool convert(OrvMetaType fromType, const void *from, OrvMetaType toType, void *to);

    /// A conversion from one registered type to another.
    using ConverterFunction = std::function<bool(const void *from, void *to)>;
    /// Adds or replaces the conversion from one id to another.
    static void registerConverterFunction(int fromTypeId, int toTypeId, ConverterFunction converter);
    /// Registers `function` as the conversion between its parameter and result types.
    template<typename From, typename To, typename F>
    static void registerConverter(F function);
    /// True when a conversion between these ids was registered, built-in ones aside.
    static bool hasRegisteredConverter(int fromTypeId, int toTypeId);
    /// True when a conversion from this id to any other was registered: one
    /// look-up for a question that would otherwise take one per target.
    static bool hasRegisteredConverterFrom(int fromTypeId);

    /// Registers a type; an already registered type (same C++ type or same
    /// name) keeps its first id, which is returned.
    static OrvMetaType registerType(const OrvMetaTypeInterface &description);
    /// Hook for the object model: names the class that declares a type.
    static void setMetaObject(int typeId, const OrvMetaObject *metaObject);
    /// Adds flags to a registered type.
    static void addFlags(int typeId, unsigned flags);
    /// Hook for the object model: the values of an enumeration's enumerators.
    /// A number that is none of them does not convert to the enumeration (it
    /// would be an invalid value of the C++ type); an enumeration whose values
    /// were never given accepts every int.
    static void setEnumeratorValues(int typeId, std::vector<long long> values);
    /// Whether `value` is a value of the registered enumeration `typeId`.
    static bool isEnumeratorValue(int typeId, long long value);

    friend bool operator==(OrvMetaType a, OrvMetaType b) { return a.id() == b.id(); }

private:
    static OrvMetaType lookup(const std::type_info &type);
    const OrvMetaTypeInterface *m_iface = nullptr;
};

// ---------------------------------------------------------------------------
// Compile-time knowledge of types

/// Specialised for the built-in types (their fixed id) and by
/// ORV_DECLARE_METATYPE (a name; the type is registered on first use).
template<typename T>
struct OrvMetaTypeTraits
{
    /// The built-in id and declared name of `T`, if it has them.
    ///@{
    static constexpr int builtinId = 0;
    static constexpr const char *declaredName = nullptr;
    ///@}
};

namespace OrvPrivate {

template<typename T>
void defaultConstructFn(void *where) { new (where) T(); }
template<typename T>
void copyConstructFn(void *where, const void *from) { new (where) T(*static_cast<const T *>(from)); }
template<typename T>
void moveConstructFn(void *where, void *from) { new (where) T(std::move(*static_cast<T *>(from))); }
template<typename T>
void destructFn(void *where) { static_cast<T *>(where)->~T(); }

template<typename T>
concept EqualityComparable = requires(const T &a, const T &b) { { a == b } -> std::convertible_to<bool>; };
template<typename T>
bool equalsFn(const void *a, const void *b) { return *static_cast<const T *>(a) == *static_cast<const T *>(b); }

template<typename T>
concept DebugStreamable = requires(OrvDebug &d, const T &v) { d << v; };
template<typename T>
void debugStreamFn(OrvDebug &debug, const void *value) { debug << *static_cast<const T *>(value); }

template<typename T>
OrvMetaTypeInterface describeType(const char *name, unsigned extraFlags = 0)
{
    static_assert(std::is_default_constructible_v<T> && std::is_copy_constructible_v<T>,
                  "a metatype needs a default constructor and a copy constructor");
    OrvMetaTypeInterface d;
    d.name = name;
    d.size = sizeof(T);
    d.alignment = alignof(T);
    d.flags = extraFlags;
    if constexpr (!std::is_trivially_default_constructible_v<T>)
        d.flags |= OrvMetaType::NeedsConstruction;
    if constexpr (!std::is_trivially_destructible_v<T>)
        d.flags |= OrvMetaType::NeedsDestruction;
    if constexpr (std::is_enum_v<T>) {
        d.flags |= OrvMetaType::IsEnumeration;
        if constexpr (std::is_unsigned_v<std::underlying_type_t<T>>)
            d.flags |= OrvMetaType::IsUnsignedEnumeration;
    }
    if constexpr (std::is_pointer_v<T>)
        d.flags |= OrvMetaType::IsPointer;
    if constexpr (std::is_trivially_copyable_v<T>)
        d.flags |= OrvMetaType::IsTriviallyCopyable;
    d.defaultConstruct = &defaultConstructFn<T>;
    d.copyConstruct = &copyConstructFn<T>;
    d.moveConstruct = &moveConstructFn<T>;
    d.destruct = &destructFn<T>;
    if constexpr (EqualityComparable<T>)
        d.equals = &equalsFn<T>;
    if constexpr (DebugStreamable<T>)
        d.debugStream = &debugStreamFn<T>;
    d.typeInfo = &typeid(T);
    return d;
}

// Enumerations convert to and from int (and so onwards to every number).
template<typename T>
void registerEnumConversions(int id)
{
    if constexpr (std::is_enum_v<T>) {
        OrvMetaType::registerConverterFunction(id, OrvMetaType::Int, [](const void *from, void *to) {
            *static_cast<int *>(to) = static_cast<int>(*static_cast<const T *>(from));
            return true;
        });
        OrvMetaType::registerConverterFunction(OrvMetaType::Int, id, [id](const void *from, void *to) {
            const int value = *static_cast<const int *>(from);
            if (!OrvMetaType::isEnumeratorValue(id, value))
                return false;
            *static_cast<T *>(to) = static_cast<T>(value);
            return true;
        });
    }
}

// Found by argument-dependent lookup for pointers to reflected classes (declared in orvobject.h).
template<typename T>
concept ObjectPointer = std::is_pointer_v<T> && requires { std::remove_pointer_t<T>::staticMetaObject(); };

} // namespace OrvPrivate

/// Registers T under `name` (once) and returns its metatype. Extra flags and
/// the declaring class's meta-object can be given for enumerations and flags.
template<typename T>
OrvMetaType orvRegisterMetaType(const char *name, unsigned extraFlags = 0, const OrvMetaObject *metaObject = nullptr)
{
    if constexpr (OrvMetaTypeTraits<T>::builtinId != 0) {
        return OrvMetaType(OrvMetaTypeTraits<T>::builtinId);
    } else {
        OrvMetaTypeInterface d = OrvPrivate::describeType<T>(name, extraFlags);
        d.metaObject = metaObject;
        const OrvMetaType type = OrvMetaType::registerType(d);
        OrvPrivate::registerEnumConversions<T>(type.id());
        return type;
    }
}

template<typename T>
OrvMetaType OrvMetaType::fromType()
{
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_void_v<U>) {
        return OrvMetaType(int(Void));
    } else if constexpr (OrvMetaTypeTraits<U>::builtinId != 0) {
        return OrvMetaType(OrvMetaTypeTraits<U>::builtinId);
    } else if constexpr (OrvMetaTypeTraits<U>::declaredName != nullptr) {
        static const OrvMetaType type = orvRegisterMetaType<U>(OrvMetaTypeTraits<U>::declaredName);
        return type;
    } else if constexpr (OrvPrivate::ObjectPointer<U>) {
        return orvObjectPointerMetaType(static_cast<U>(nullptr));
    } else {
        return lookup(typeid(U));
    }
}

template<typename From, typename To, typename F>
void OrvMetaType::registerConverter(F function)
{
    registerConverterFunction(fromType<From>().id(), fromType<To>().id(),
                              [function](const void *from, void *to) -> bool {
                                  if constexpr (std::is_same_v<std::invoke_result_t<F, const From &>, bool>) {
                                      return function(*static_cast<const From *>(from), *static_cast<To *>(to));
                                  } else {
                                      *static_cast<To *>(to) = function(*static_cast<const From *>(from));
                                      return true;
                                  }
                              });
}

/// Declares a type built into the registry with a fixed id.
#define ORV_DECLARE_BUILTIN_METATYPE(TYPE, ID)                                                     \
    template<>                                                                                     \
    struct OrvMetaTypeTraits<TYPE>                                                                 \
    {                                                                                              \
        static constexpr int builtinId = OrvMetaType::ID;                                          \
        static constexpr const char *declaredName = nullptr;                                       \
    };

/// Makes a user type known by name everywhere it is used; put it at global
/// scope after the type's definition.
#define ORV_DECLARE_METATYPE(TYPE, NAME)                                                           \
    template<>                                                                                     \
    struct OrvMetaTypeTraits<TYPE>                                                                 \
    {                                                                                              \
        static constexpr int builtinId = 0;                                                        \
        static constexpr const char *declaredName = NAME;                                          \
    };

class OrvString;
class OrvByteArray;
class OrvVariant;
class OrvJsonValue;
class OrvJsonObject;
class OrvJsonArray;

ORV_DECLARE_BUILTIN_METATYPE(bool, Bool)
ORV_DECLARE_BUILTIN_METATYPE(char, Char)
ORV_DECLARE_BUILTIN_METATYPE(signed char, SChar)
ORV_DECLARE_BUILTIN_METATYPE(unsigned char, UChar)
ORV_DECLARE_BUILTIN_METATYPE(short, Short)
ORV_DECLARE_BUILTIN_METATYPE(unsigned short, UShort)
ORV_DECLARE_BUILTIN_METATYPE(int, Int)
ORV_DECLARE_BUILTIN_METATYPE(unsigned int, UInt)
ORV_DECLARE_BUILTIN_METATYPE(long, Long)
ORV_DECLARE_BUILTIN_METATYPE(unsigned long, ULong)
ORV_DECLARE_BUILTIN_METATYPE(long long, LongLong)
ORV_DECLARE_BUILTIN_METATYPE(unsigned long long, ULongLong)
ORV_DECLARE_BUILTIN_METATYPE(float, Float)
ORV_DECLARE_BUILTIN_METATYPE(double, Double)
ORV_DECLARE_BUILTIN_METATYPE(OrvString, String)
ORV_DECLARE_BUILTIN_METATYPE(OrvByteArray, ByteArray)
ORV_DECLARE_BUILTIN_METATYPE(OrvVariant, Variant)
ORV_DECLARE_BUILTIN_METATYPE(std::vector<OrvVariant>, VariantList)
/// The map variant maps hold.
using OrvMetaTypeVariantMapAlias = std::map<OrvString, OrvVariant>;
ORV_DECLARE_BUILTIN_METATYPE(OrvMetaTypeVariantMapAlias, VariantMap)
ORV_DECLARE_BUILTIN_METATYPE(OrvJsonValue, JsonValue)
ORV_DECLARE_BUILTIN_METATYPE(OrvJsonObject, JsonObject)
ORV_DECLARE_BUILTIN_METATYPE(OrvJsonArray, JsonArray)
ORV_DECLARE_BUILTIN_METATYPE(OrvObject *, ObjectStar)
ORV_DECLARE_BUILTIN_METATYPE(std::nullptr_t, Nullptr)
