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

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

class OrvMetaObject;
class OrvObject;
class OrvMetaType;
class OrvString;
class OrvVariant;
class OrvJsonValue;

/// The layout of a structured value (a standard container, a text, a duration,
/// a smart pointer, a described struct), which conversions to and from JSON
/// walk element by element. Registered with the types of orvstandardtypes.h.
struct OrvValueShape
{
    /// The kinds of shape, and the JSON form of each.
    enum Kind : unsigned char {
        Text,         // std::string, std::string_view: one element, an OrvString
        Sequence,     // std::vector, std::array: a JSON array of one element type
        Tuple,        // std::pair, std::tuple: a JSON array, one type per position
        Optional,     // std::optional: null when empty
        Map,          // std::map, std::unordered_map with text keys: a JSON object
        Record,       // a described struct: a JSON object, one member per field
        Duration,     // std::chrono::duration: one element, milliseconds as a double
        ObjectHandle, // std::shared_ptr of a reflected class: one element, the object pointer
    };
    /// The type's kind of shape.
    Kind kind = Sequence;
    /// Elements of a std::array or a tuple, fields of a record; -1 for any number.
    int size = -1;
    /// The type of element `index`: the one element type of a sequence, a
    /// map or an optional (index 0), each position's or field's otherwise.
    OrvMetaType (*elementType)(int index) = nullptr;
    /// A record's field names, in declaration order.
    const char *(*fieldName)(int index) = nullptr;
    /// The value in the framework's own types: a variant list or map, an
    /// OrvString, a double, an object pointer, a JSON null, or the element's
    /// own value; nested values likewise.
    void (*toWire)(const void *value, OrvVariant &out) = nullptr;
    /// Builds the value at `to` (a constructed value of the type) from
    /// `count` elements, each of its element type; an invalid element is a
    /// record field left at its default. `keys` names a map's elements. False
    /// when the type cannot be made from them (a text view, a handle to an
    /// object that no shared pointer owns, a number out of range).
    bool (*fromElements)(void *to, OrvVariant *elements, const OrvString *keys, int count) = nullptr;
    /// Straight to and from JSON, for types made only of numbers, texts and
    /// the shapes above (no object, no enumeration, no registered type),
    /// null for the others. fromJson takes the common cases only (numbers
    /// that fit exactly, strings for texts, the right kinds and sizes) and
    /// returns false for anything else, which the element walk then decides.
    ///@{
    void (*toJson)(const void *value, OrvJsonValue &out) = nullptr;
    bool (*fromJson)(const OrvJsonValue &value, void *to) = nullptr;
    ///@}
};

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
    const OrvValueShape *shape = nullptr; ///< structured values only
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
        // Its move constructor throws nothing (set by the registry): only
        // such a value is kept inline in a variant, whose move cannot throw.
        IsNothrowMovable = 0x800,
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
    /// The layout of a structured value; null for every other type.
    const OrvValueShape *shape() const { return m_iface ? m_iface->shape : nullptr; }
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
void defaultConstructFn(void *where)
{
    new (where) T();
}
template<typename T>
void copyConstructFn(void *where, const void *from)
{
    new (where) T(*static_cast<const T *>(from));
}
template<typename T>
void moveConstructFn(void *where, void *from)
{
    new (where) T(std::move(*static_cast<T *>(from)));
}
template<typename T>
void destructFn(void *where)
{
    static_cast<T *>(where)->~T();
}

template<typename T>
concept EqualityComparable = requires(const T &a, const T &b)
{
    {
        a == b
        } -> std::convertible_to<bool>;
};
// Containers declare operator== whether or not their elements have one:
// look inside them.
template<typename T>
struct DeepEquality
{
    static constexpr bool value = EqualityComparable<T>;
};
template<typename T, typename A>
struct DeepEquality<std::vector<T, A>> : DeepEquality<T>
{
};
template<typename T, std::size_t N>
struct DeepEquality<std::array<T, N>> : DeepEquality<T>
{
};
template<typename T>
struct DeepEquality<std::optional<T>> : DeepEquality<T>
{
};
template<typename K, typename V, typename C, typename A>
struct DeepEquality<std::map<K, V, C, A>> : DeepEquality<V>
{
};
template<typename K, typename V, typename H, typename E, typename A>
struct DeepEquality<std::unordered_map<K, V, H, E, A>> : DeepEquality<V>
{
};
template<typename A, typename B>
struct DeepEquality<std::pair<A, B>>
{
    static constexpr bool value = DeepEquality<A>::value && DeepEquality<B>::value;
};
template<typename... A>
struct DeepEquality<std::tuple<A...>>
{
    static constexpr bool value = (DeepEquality<A>::value && ...);
};

template<typename T>
bool equalsFn(const void *a, const void *b)
{
    return *static_cast<const T *>(a) == *static_cast<const T *>(b);
}

template<typename T>
concept DebugStreamable = requires(OrvDebug &d, const T &v)
{
    d << v;
};
template<typename T>
void debugStreamFn(OrvDebug &debug, const void *value)
{
    debug << *static_cast<const T *>(value);
}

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
    if constexpr (std::is_nothrow_move_constructible_v<T>)
        d.flags |= OrvMetaType::IsNothrowMovable;
    d.defaultConstruct = &defaultConstructFn<T>;
    d.copyConstruct = &copyConstructFn<T>;
    d.moveConstruct = &moveConstructFn<T>;
    d.destruct = &destructFn<T>;
    if constexpr (DeepEquality<T>::value)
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

// Standard types and described structs, registered on first use by
// standardMetaType (defined in orvstandardtypes.h, which orvvariant.h brings
// in). Recognised here so that every translation unit sees the same types.
struct NotDescribed
{
};
template<typename T>
struct StandardTypeTraits
{
    static constexpr bool isStandard = false;
};
template<typename T>
OrvMetaType standardMetaType();

template<typename T>
concept TextKey = std::is_same_v<T, std::string> || std::is_same_v<T, OrvString>;

template<>
struct StandardTypeTraits<std::string>
{
    static constexpr bool isStandard = true;
};
template<>
struct StandardTypeTraits<std::string_view>
{
    static constexpr bool isStandard = true;
};
template<typename T, typename A>
struct StandardTypeTraits<std::vector<T, A>>
{
    static constexpr bool isStandard = true;
};
template<typename T, std::size_t N>
struct StandardTypeTraits<std::array<T, N>>
{
    static constexpr bool isStandard = true;
};
template<typename T>
struct StandardTypeTraits<std::optional<T>>
{
    static constexpr bool isStandard = true;
};
template<typename K, typename V, typename C, typename A>
struct StandardTypeTraits<std::map<K, V, C, A>>
{
    static constexpr bool isStandard = TextKey<K>;
};
template<typename K, typename V, typename H, typename E, typename A>
struct StandardTypeTraits<std::unordered_map<K, V, H, E, A>>
{
    static constexpr bool isStandard = TextKey<K>;
};
template<typename A, typename B>
struct StandardTypeTraits<std::pair<A, B>>
{
    static constexpr bool isStandard = true;
};
template<typename... A>
struct StandardTypeTraits<std::tuple<A...>>
{
    static constexpr bool isStandard = sizeof...(A) > 0;
};
template<typename R, typename P>
struct StandardTypeTraits<std::chrono::duration<R, P>>
{
    static constexpr bool isStandard = true;
};
template<typename T>
struct StandardTypeTraits<std::shared_ptr<T>>
{
    static constexpr bool isStandard = requires { T::staticMetaObject(); };
};

// Found by argument-dependent lookup for pointers to reflected classes (declared in orvobject.h).
template<typename T>
concept ObjectPointer = std::is_pointer_v<T> && requires
{
    std::remove_pointer_t<T>::staticMetaObject();
};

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

/// The description of a struct, given by ORV_DESCRIBE (orvstandardtypes.h).
template<typename T>
inline constexpr OrvPrivate::NotDescribed orvDescription{};

namespace OrvPrivate {
template<typename T>
concept Described = !std::is_same_v<std::remove_cvref_t<decltype(orvDescription<T>)>, NotDescribed>;
template<typename T>
constexpr bool isStandardType()
{
    if constexpr (std::is_class_v<T> && Described<T>)
        return true;
    else
        return StandardTypeTraits<T>::isStandard;
}
} // namespace OrvPrivate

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
    } else if constexpr (OrvPrivate::isStandardType<U>()) {
        static const OrvMetaType type = OrvPrivate::standardMetaType<U>();
        return type;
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
#define ORV_DECLARE_BUILTIN_METATYPE(TYPE, ID)                                                                         \
    template<>                                                                                                         \
    struct OrvMetaTypeTraits<TYPE>                                                                                     \
    {                                                                                                                  \
        static constexpr int builtinId = OrvMetaType::ID;                                                              \
        static constexpr const char *declaredName = nullptr;                                                           \
    };

/// Makes a user type known by name everywhere it is used; put it at global
/// scope after the type's definition.
#define ORV_DECLARE_METATYPE(TYPE, NAME)                                                                               \
    template<>                                                                                                         \
    struct OrvMetaTypeTraits<TYPE>                                                                                     \
    {                                                                                                                  \
        static constexpr int builtinId = 0;                                                                            \
        static constexpr const char *declaredName = NAME;                                                              \
    };

/// Declares that T, whose metatype has no conversion a client can read until
/// the host registers one at run time (OrvMetaType::registerConverter to
/// OrvJsonValue, a variant list or map, ...), may still be a published
/// result or property type; without it such a type fails to compile there.
/// Specialised by ORV_DECLARE_RUNTIME_CONVERSION(T), at global scope.
template<typename T>
struct OrvRuntimeConversion : std::false_type
{
};
/// Declares TYPE's conversions as registered at run time (OrvRuntimeConversion).
#define ORV_DECLARE_RUNTIME_CONVERSION(TYPE)                                                                           \
    template<>                                                                                                         \
    struct OrvRuntimeConversion<TYPE> : std::true_type                                                                 \
    {                                                                                                                  \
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
