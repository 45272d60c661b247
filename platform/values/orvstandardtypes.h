// Standard C++ types and described structs as values: each gets a metatype
// the first time it is asked for (OrvMetaType::fromType, and so every member
// of an ORV_REFLECT chain), with a shape (OrvValueShape) by which it converts
// to and from JSON, element by element, nested at any depth:
//
//   std::string, std::string_view   a JSON string (UTF-8); a view only leaves the host
//   std::vector<T>, std::array<T,N> a JSON array (an array of exactly N elements)
//   std::optional<T>                null when empty
//   std::map / std::unordered_map   a JSON object (keys std::string or OrvString)
//   std::pair, std::tuple           a JSON array, one element per position
//   std::chrono::duration           milliseconds as a number
//   std::shared_ptr<C>              the object, as a C* is (C reflected)
//   a struct given by ORV_DESCRIBE  a JSON object, one member per field
//
// A struct is described once, next to its definition and at global scope,
// with its fields as member pointers; names come from the pointers:
//
//   struct Point { double x = 0; double y = 0; std::string label; };
//   ORV_DESCRIBE(Point).field<&Point::x>().field<&Point::y>().field<&Point::label>("name");
//
// Read from JSON, a missing member keeps the field's default, an unknown one
// is ignored, and one of the wrong kind fails the whole conversion. The
// description must come before the struct's first use as a value.
//
// Also here: conversions between these types and OrvJsonValue, and between
// std::string and OrvString, for hosts that use variants directly.
//
// Thread safety: as for every metatype (orvmetatype.h).
#pragma once

#include "platform/base/orvmembername.h"
#include "platform/json/orvjson.h"
#include "platform/values/orvvariant.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

/// Converts one value that has no shape (a number, an OrvString, an object
/// pointer...) for orvConvertStructured; `context` is the caller's.
using OrvLeafConversion = bool (*)(const OrvJsonValue &value, OrvMetaType type, OrvVariant &out, const void *context);
/// Converts a JSON value to `type` by its shape, element by element; each
/// value without a shape goes to `leaf`, which the caller gives its own
/// rules. False when any part fails; `out` is then unspecified.
bool orvConvertStructured(const OrvJsonValue &value, OrvMetaType type, OrvVariant &out, OrvLeafConversion leaf,
                          const void *context);

namespace OrvPrivate {

// Declared without a definition, so a type with no specialization fails to compile. A
// specialization gives name(), toWire(), fromElements() and a static shape that points at them;
// toJson() and fromJson() are there only for types that can skip the variants.
template<typename T>
struct StandardCodec;

// Decides in wireOf whether a value is taken apart by its codec or stored in a variant as it is.
template<typename T>
concept HasCodec = isStandardType<T>();

// A value in the framework's own types (see OrvValueShape::toWire).
template<typename T>
OrvVariant wireOf(const T &value)
{
    // Codecs call back into wireOf for their elements, so a
    // std::vector<std::optional<std::string>> becomes a variant list of OrvStrings and nulls, with
    // no standard type left inside.
    if constexpr (HasCodec<T>) {
        OrvVariant out;
        StandardCodec<T>::toWire(&value, out);
        return out;
    } else {
        return OrvVariant::fromValue(value);
    }
}

// Takes the value of T out of an element known to hold T.
template<typename T>
T &&takeElement(OrvVariant &element)
{
    // The cast is unchecked: call holds<T>() on the element first. The element keeps only a
    // moved-from value afterwards, so each one can be taken once.
    return std::move(*static_cast<T *>(element.data()));
}

// An exact match of metatypes, without conversion: an element holding an int does not count as a
// double. The walk has already converted each element to the type that the shape named.
template<typename T>
bool holds(const OrvVariant &element)
{
    return element.isValid() && element.metaType() == OrvMetaType::fromType<T>();
}

// Ignores the index, as all elements have the one type; the parameter is there to fit the shape's
// elementType pointer.
template<typename T>
OrvMetaType oneElementType(int)
{
    return OrvMetaType::fromType<T>();
}

template<typename... A>
OrvMetaType elementTypeAt(int index)
{
    using Function = OrvMetaType (*)();
    // The table holds functions, not metatypes, so a field's type is looked up only when its index
    // is asked for. That lets a struct contain a vector of itself without its registration running
    // in circles. An index out of range gives an invalid metatype.
    static constexpr Function types[] = {&OrvMetaType::fromType<A>...};
    return index >= 0 && index < int(sizeof...(A)) ? types[index]() : OrvMetaType();
}

// The registered name of T, or of its C++ type when it has none.
std::string typeNameOf(OrvMetaType type, const std::type_info &info);
// Asking for the name also asks for T's metatype, so the element types of a container are looked
// up before the container itself is registered.
template<typename T>
std::string nameOf()
{
    return typeNameOf(OrvMetaType::fromType<T>(), typeid(T));
}

// Registers T under `name` with `shape`, and the conversions to and from
// OrvJsonValue that the shape gives.
OrvMetaType registerShapedType(const OrvMetaTypeInterface &description, const OrvValueShape *shape);

template<typename T>
OrvMetaType registerStandard(const std::string &name)
{
    OrvMetaTypeInterface d = describeType<T>(name.c_str());
    // The shape is passed by address and belongs to this one T, which is what lets
    // registerShapedType tell by pointer whether an entry already carries it.
    const OrvMetaType type = registerShapedType(d, &StandardCodec<T>::shape);
    // Two C++ types of one name (in different anonymous namespaces): the
    // name stays the first one's, and the second has no metatype.
    if (type.iface() && type.iface()->typeInfo && *type.iface()->typeInfo != typeid(T))
        return OrvMetaType();
    return type;
}

// --- straight to and from JSON (OrvValueShape::toJson, fromJson)

template<typename... T>
struct SeenTypes
{
};
template<typename T>
struct IsTuple : std::false_type
{
};
template<typename... A>
struct IsTuple<std::tuple<A...>> : std::true_type
{
};

// `Seen` are the described structs being looked into further up: a struct
// met again inside itself (a tree's children) adds nothing new.
template<typename T, typename... Seen>
constexpr bool directJson();

// The default for whatever is not listed below, durations and shared pointers among them: no
// direct form. One such type anywhere inside a container makes the whole container use variants
// and the walk.
template<typename T, typename... Seen>
struct DirectJsonTraits : std::false_type
{
};
// A container is direct exactly when its elements are; `Seen` is handed on unchanged, since only
// described structs add to it.
template<typename T, typename A, typename... Seen>
struct DirectJsonTraits<std::vector<T, A>, Seen...> : std::bool_constant<directJson<T, Seen...>()>
{
};
template<typename T, std::size_t N, typename... Seen>
struct DirectJsonTraits<std::array<T, N>, Seen...> : std::bool_constant<directJson<T, Seen...>()>
{
};
template<typename T, typename... Seen>
struct DirectJsonTraits<std::optional<T>, Seen...> : std::bool_constant<directJson<T, Seen...>()>
{
};
// Only the value type is tested; keys are text and go through keyText and keyFrom.
template<typename K, typename V, typename C, typename A, typename... Seen>
struct DirectJsonTraits<std::map<K, V, C, A>, Seen...> : std::bool_constant<directJson<V, Seen...>()>
{
};
template<typename K, typename V, typename H, typename E, typename A, typename... Seen>
struct DirectJsonTraits<std::unordered_map<K, V, H, E, A>, Seen...> : std::bool_constant<directJson<V, Seen...>()>
{
};
template<typename A, typename B, typename... Seen>
struct DirectJsonTraits<std::pair<A, B>, Seen...>
    : std::bool_constant<directJson<A, Seen...>() && directJson<B, Seen...>()>
{
};
// SeenTypes wraps the second pack so that the tuple's own types and the structs already seen stay
// apart.
template<typename Tuple, typename SeenList>
struct DirectTuple;
template<typename... A, typename... Seen>
struct DirectTuple<std::tuple<A...>, SeenTypes<Seen...>> : std::bool_constant<(directJson<A, Seen...>() && ...)>
{
};

// Stays false unless the builder matches the specialization further down, which can only be
// written once DescribeBuilder is defined.
template<typename S, typename Builder, typename SeenList>
struct DirectFields : std::false_type
{
};

// Tells at compile time whether T can be read and written without variants. For a Node with a
// std::string and a std::vector<Node>, the first call adds Node to `Seen`, the string is true, and
// the vector asks for Node again, finds it in `Seen` and gets true, so the recursion ends. Plain
// char is kept out of the number case and ends up false.
template<typename T, typename... Seen>
constexpr bool directJson()
{
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, char>)
        return OrvMetaTypeTraits<T>::builtinId != 0;
    else if constexpr (std::is_same_v<
                           T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, OrvString>)
        return true;
    else if constexpr (std::is_class_v<T> && Described<T>) {
        if constexpr ((std::is_same_v<T, Seen> || ...))
            return true;
        else
            return DirectFields<T, std::remove_cvref_t<decltype(orvDescription<T>)>, SeenTypes<T, Seen...>>::value;
    } else if constexpr (IsTuple<T>::value)
        return DirectTuple<T, SeenTypes<Seen...>>::value;
    else
        return DirectJsonTraits<T, Seen...>::value;
}

// Declared ahead because the recursion runs both ways: these two call the codecs for compound
// types, and the codecs call them for each element.
template<typename T>
OrvJsonValue jsonOf(const T &value);
template<typename T>
bool readJson(const OrvJsonValue &json, T &out);

// A strict reader: it takes only what needs no interpretation and returns false for the rest,
// which sends the conversion to the walk. A JSON number is not taken for a bool, nor a JSON bool
// for a number.
template<typename T>
bool readNumber(const OrvJsonValue &json, T &out)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (!json.isBool())
            return false;
        out = json.toBool();
        return true;
    } else {
        if (!json.isDouble())
            return false;
        const double d = json.toDouble();
        if constexpr (std::is_floating_point_v<T>) {
            // Checked before the cast, because a double beyond the range of T has no defined
            // conversion: 1e39 is refused for a float, whose largest value is about 3.4e38.
            if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<T>::max()))
                return false;
            out = T(d);
            return true;
        } else {
            // Whole numbers that fit exactly; rounding and the rest are the walk's.
            if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0) || d != std::trunc(d))
                return false;
            // For an 8-bit signed type 300 is above 127 and refused; for an unsigned type -1 is
            // below 0. With 64-bit types the maximum rounds up as a double, but the 2^53 bound
            // above has already excluded such values.
            if (d < double(std::numeric_limits<T>::lowest()) || d > double(std::numeric_limits<T>::max()))
                return false;
            out = T(d);
            return true;
        }
    }
}

template<typename T>
OrvJsonValue jsonOf(const T &value)
{
    // bool has to come before the arithmetic case, which would otherwise send true as the number
    // 1.
    if constexpr (std::is_same_v<T, bool>) {
        return OrvJsonValue(value);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return OrvJsonValue(double(value));
    } else if constexpr (std::is_same_v<T, OrvString>) {
        return OrvJsonValue(value);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return OrvJsonValue(OrvString::fromUtf8(value));
    } else {
        OrvJsonValue out;
        StandardCodec<T>::toJson(&value, out);
        return out;
    }
}

// On false, `out` may be partly overwritten, as a vector stops at its first bad element. Callers
// therefore read into a value they can throw away.
template<typename T>
bool readJson(const OrvJsonValue &json, T &out)
{
    if constexpr (std::is_arithmetic_v<T>) {
        return readNumber(json, out);
    } else if constexpr (std::is_same_v<T, OrvString>) {
        if (!json.isString())
            return false;
        out = json.toString();
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.isString())
            return false;
        out.assign(json.toStringView());
        return true;
    } else if constexpr (std::is_same_v<T, std::string_view>) {
        return false;
    } else {
        return StandardCodec<T>::fromJson(json, &out);
    }
}

// The two functions of a type that has them, or null.
template<typename T>
constexpr auto toJsonOf()
{
    // The codec's function is named only in the branch that is taken. Members of a class template
    // are compiled on use, so a vector of durations is fine although its toJson could not be
    // built. A null pointer makes the converters in registerShapedType use the wire form or the
    // walk.
    if constexpr (directJson<T>())
        return &StandardCodec<T>::toJson;
    else
        return static_cast<void (*)(const void *, OrvJsonValue &)>(nullptr);
}
template<typename T>
constexpr auto fromJsonOf()
{
    if constexpr (directJson<T>())
        return &StandardCodec<T>::fromJson;
    else
        return static_cast<bool (*)(const OrvJsonValue &, void *)>(nullptr);
}

// T is given explicitly so that each element is written as the container's element type, whatever
// type iterating over the container yields.
template<typename C, typename T>
void sequenceToJson(const C &container, OrvJsonValue &out)
{
    OrvJsonArray array;
    for (const auto &element : container)
        array.append(jsonOf<T>(element));
    out = array;
}

// --- texts

inline void textToWire(std::string_view text, OrvVariant &out) { out = OrvVariant(OrvString::fromUtf8(text)); }

template<>
struct StandardCodec<std::string>
{
    static std::string name() { return "std::string"; }
    static void toWire(const void *value, OrvVariant &out)
    {
        textToWire(*static_cast<const std::string *>(value), out);
    }
    // Called by the walk and by convertText, both with one OrvString; another count or element
    // type is refused before `to` is touched.
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        if (count != 1 || !holds<OrvString>(elements[0]))
            return false;
        *static_cast<std::string *>(to) = static_cast<const OrvString *>(elements[0].data())->toStdString();
        return true;
    }
    static void toJson(const void *value, OrvJsonValue &out) { out = jsonOf(*static_cast<const std::string *>(value)); }
    static bool fromJson(const OrvJsonValue &json, void *to) { return readJson(json, *static_cast<std::string *>(to)); }
    // The entries are, in order, kind, size, element type, field name, toWire, fromElements,
    // toJson and fromJson. The member is inline because this full specialization sits in a header
    // that many sources include.
    static inline const OrvValueShape shape{
        OrvValueShape::Text, 1, &oneElementType<OrvString>, nullptr, &toWire, &fromElements, &toJson, &fromJson};
};

// A view cannot own what a client sends: it only leaves the host.
template<>
struct StandardCodec<std::string_view>
{
    static std::string name() { return "std::string_view"; }
    static void toWire(const void *value, OrvVariant &out)
    {
        textToWire(*static_cast<const std::string_view *>(value), out);
    }
    // Both ways in refuse, this one for the walk and fromJson for the direct path, so the fallback
    // from one to the other cannot produce a view either.
    static bool fromElements(void *, OrvVariant *, const OrvString *, int) { return false; }
    static void toJson(const void *value, OrvJsonValue &out)
    {
        out = jsonOf(*static_cast<const std::string_view *>(value));
    }
    static bool fromJson(const OrvJsonValue &, void *) { return false; }
    static inline const OrvValueShape shape{
        OrvValueShape::Text, 1, &oneElementType<OrvString>, nullptr, &toWire, &fromElements, &toJson, &fromJson};
};

// --- sequences

template<typename C, typename T>
void sequenceToWire(const C &container, OrvVariant &out)
{
    OrvVariantList list;
    // wireOf makes each element a variant of its own, so nested containers become lists within the
    // list.
    list.reserve(container.size());
    for (const auto &element : container)
        list.push_back(wireOf<T>(element));
    out = OrvVariant(std::move(list));
}

template<typename T, typename A>
struct StandardCodec<std::vector<T, A>>
{
    using Type = std::vector<T, A>;
    static std::string name() { return "std::vector<" + nameOf<T>() + ">"; }
    static void toWire(const void *value, OrvVariant &out)
    {
        sequenceToWire<Type, T>(*static_cast<const Type *>(value), out);
    }
    // Refills the vector from the converted elements by moving them. A mismatch returns false with
    // the vector partly filled, which is harmless as long as the target is a fresh value, as
    // build() makes it.
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        Type &vector = *static_cast<Type *>(to);
        vector.clear();
        vector.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            if (!holds<T>(elements[i]))
                return false;
            vector.push_back(takeElement<T>(elements[i]));
        }
        return true;
    }
    static void toJson(const void *value, OrvJsonValue &out)
    {
        sequenceToJson<Type, T>(*static_cast<const Type *>(value), out);
    }
    static bool fromJson(const OrvJsonValue &json, void *to)
    {
        if (!json.isArray())
            return false;
        const OrvJsonArray array = json.toArray();
        Type &vector = *static_cast<Type *>(to);
        vector.clear();
        vector.reserve(std::size_t(array.size()));
        for (const OrvJsonValue &element : array) {
            // A new value for each element: a described struct keeps its defaults for missing
            // members, so a reused one would carry fields over from the element before. Being a
            // local, it also works for std::vector<bool>, whose elements cannot be bound to a bool
            // reference.
            T value{};
            if (!readJson(element, value))
                return false;
            vector.push_back(std::move(value));
        }
        return true;
    }
    // Size -1 lets the walk take an array of any length.
    static inline const OrvValueShape shape{
        OrvValueShape::Sequence, -1, &oneElementType<T>, nullptr, &toWire, &fromElements, toJsonOf<Type>(),
        fromJsonOf<Type>()};
};

template<typename T, std::size_t N>
struct StandardCodec<std::array<T, N>>
{
    using Type = std::array<T, N>;
    static std::string name() { return "std::array<" + nameOf<T>() + ", " + std::to_string(N) + ">"; }
    static void toWire(const void *value, OrvVariant &out)
    {
        sequenceToWire<Type, T>(*static_cast<const Type *>(value), out);
    }
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        // The elements are assigned in place, so the count must match exactly: too few would leave
        // default values behind, too many would be dropped unnoticed.
        if (count != int(N))
            return false;
        Type &array = *static_cast<Type *>(to);
        for (std::size_t i = 0; i < N; ++i) {
            if (!holds<T>(elements[i]))
                return false;
            array[i] = takeElement<T>(elements[i]);
        }
        return true;
    }
    static void toJson(const void *value, OrvJsonValue &out)
    {
        sequenceToJson<Type, T>(*static_cast<const Type *>(value), out);
    }
    static bool fromJson(const OrvJsonValue &json, void *to)
    {
        // The length is settled before the first write. After that each element is read straight
        // into its place, so a bad one leaves those before it already replaced.
        if (!json.isArray() || json.toArray().size() != orvsizetype(N))
            return false;
        const OrvJsonArray array = json.toArray();
        Type &out = *static_cast<Type *>(to);
        for (std::size_t i = 0; i < N; ++i) {
            if (!readJson(array.at(orvsizetype(i)), out[i]))
                return false;
        }
        return true;
    }
    static inline const OrvValueShape shape{
        OrvValueShape::Sequence, int(N),           &oneElementType<T>, nullptr, &toWire,
        &fromElements,           toJsonOf<Type>(), fromJsonOf<Type>()};
};

// --- optional

template<typename T>
struct StandardCodec<std::optional<T>>
{
    using Type = std::optional<T>;
    static std::string name() { return "std::optional<" + nameOf<T>() + ">"; }
    static void toWire(const void *value, OrvVariant &out)
    {
        const Type &optional = *static_cast<const Type *>(value);
        // An empty optional still gives a valid variant, one that holds nullptr; an invalid
        // variant means a missing member elsewhere.
        out = optional ? wireOf<T>(*optional) : OrvVariant::fromValue(nullptr);
    }
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        Type &optional = *static_cast<Type *>(to);
        // The walk passes a count of zero for null or undefined; an invalid element is read in the
        // same way.
        if (count == 0 || !elements[0].isValid()) {
            optional.reset();
            return true;
        }
        if (!holds<T>(elements[0]))
            return false;
        optional.emplace(takeElement<T>(elements[0]));
        return true;
    }
    static void toJson(const void *value, OrvJsonValue &out)
    {
        const Type &optional = *static_cast<const Type *>(value);
        // Nested optionals share the one null: an empty outer and an empty inner one are written
        // alike, and null is read back as an empty outer one.
        out = optional ? jsonOf<T>(*optional) : OrvJsonValue(OrvJsonValue::Null);
    }
    static bool fromJson(const OrvJsonValue &json, void *to)
    {
        Type &optional = *static_cast<Type *>(to);
        if (json.isNull() || json.isUndefined()) {
            optional.reset();
            return true;
        }
        // Filled apart from the optional, so a value that cannot be read leaves the optional
        // unchanged.
        T value{};
        if (!readJson(json, value))
            return false;
        optional = std::move(value);
        return true;
    }
    static inline const OrvValueShape shape{
        OrvValueShape::Optional, -1, &oneElementType<T>, nullptr, &toWire, &fromElements, toJsonOf<Type>(),
        fromJsonOf<Type>()};
};

// --- maps with text keys

template<typename K>
OrvString keyText(const K &key)
{
    // Text keys other than OrvString are read as UTF-8; keyFrom is the way back. Both are used by
    // the wire and the direct path, so a key has the same text on either.
    if constexpr (std::is_same_v<K, OrvString>)
        return key;
    else
        return OrvString::fromUtf8(key);
}
template<typename K>
K keyFrom(const OrvString &key)
{
    if constexpr (std::is_same_v<K, OrvString>)
        return key;
    else
        return key.toStdString();
}

// Holds what std::map and std::unordered_map have in common. M is a template argument, so each map
// type has a shape of its own although both inherit from here.
template<typename M, typename K, typename V>
struct MapCodec
{
    static std::string name(const char *templateName)
    {
        return std::string(templateName) + "<" + nameOf<K>() + ", " + nameOf<V>() + ">";
    }
    static void toWire(const void *value, OrvVariant &out)
    {
        OrvVariantMap map;
        // insert_or_assign lets the later entry win, should two keys give the same text.
        for (const auto &[key, element] : *static_cast<const M *>(value))
            map.insert_or_assign(keyText(key), wireOf<V>(element));
        out = OrvVariant(std::move(map));
    }
    // keys[i] belongs to elements[i]; the Map case of the walk fills both in one loop. This is the
    // only fromElements here that reads `keys`, which is null for the other kinds.
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *keys, int count)
    {
        M &map = *static_cast<M *>(to);
        map.clear();
        for (int i = 0; i < count; ++i) {
            if (!holds<V>(elements[i]))
                return false;
            map.insert_or_assign(keyFrom<K>(keys[i]), takeElement<V>(elements[i]));
        }
        return true;
    }
    static void toJson(const void *value, OrvJsonValue &out)
    {
        OrvJsonObject object;
        for (const auto &[key, element] : *static_cast<const M *>(value))
            object.insert(keyText(key), jsonOf<V>(element));
        out = object;
    }
    static bool fromJson(const OrvJsonValue &json, void *to)
    {
        if (!json.isObject())
            return false;
        const OrvJsonObject object = json.toObject();
        M &map = *static_cast<M *>(to);
        // The map is replaced, not merged: entries it had before are gone, even when a later
        // member fails to convert.
        map.clear();
        for (auto it = object.begin(); it != object.end(); ++it) {
            V value{};
            if (!readJson(it.value(), value))
                return false;
            map.insert_or_assign(keyFrom<K>(it.key()), std::move(value));
        }
        return true;
    }
    static inline const OrvValueShape shape{
        OrvValueShape::Map, -1, &oneElementType<V>, nullptr, &toWire, &fromElements, toJsonOf<M>(), fromJsonOf<M>()};
};

template<typename K, typename V, typename C, typename A>
struct StandardCodec<std::map<K, V, C, A>> : MapCodec<std::map<K, V, C, A>, K, V>
{
    // The qualified call is needed because this name() hides the inherited one that takes the
    // template's name.
    static std::string name() { return MapCodec<std::map<K, V, C, A>, K, V>::name("std::map"); }
};
template<typename K, typename V, typename H, typename E, typename A>
struct StandardCodec<std::unordered_map<K, V, H, E, A>> : MapCodec<std::unordered_map<K, V, H, E, A>, K, V>
{
    static std::string name() { return MapCodec<std::unordered_map<K, V, H, E, A>, K, V>::name("std::unordered_map"); }
};

// --- pairs and tuples

template<typename Type, typename... A>
struct TupleCodec
{
    // Joins the names from left to right, with a separator only once there is text before it: two
    // strings give "std::string, std::string".
    static std::string names()
    {
        std::string out;
        ((out += (out.empty() ? "" : ", ") + nameOf<A>()), ...);
        return out;
    }
    template<std::size_t... I>
    static void toWireAt(const Type &value, OrvVariantList &list, std::index_sequence<I...>)
    {
        (list.push_back(wireOf<A>(std::get<I>(value))), ...);
    }
    static void toWire(const void *value, OrvVariant &out)
    {
        OrvVariantList list;
        list.reserve(sizeof...(A));
        toWireAt(*static_cast<const Type *>(value), list, std::index_sequence_for<A...>());
        out = OrvVariant(std::move(list));
    }
    template<std::size_t... I>
    static bool fromElementsAt(Type &value, OrvVariant *elements, std::index_sequence<I...>)
    {
        // All positions are checked before the first is moved, so a mismatch leaves the target
        // untouched.
        if (!(holds<A>(elements[I]) && ...))
            return false;
        ((std::get<I>(value) = takeElement<A>(elements[I])), ...);
        return true;
    }
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        return count == int(sizeof...(A))
               && fromElementsAt(*static_cast<Type *>(to), elements, std::index_sequence_for<A...>());
    }
    template<std::size_t... I>
    static void toJsonAt(const Type &value, OrvJsonArray &array, std::index_sequence<I...>)
    {
        (array.append(jsonOf<A>(std::get<I>(value))), ...);
    }
    static void toJson(const void *value, OrvJsonValue &out)
    {
        // The comma fold in toJsonAt runs strictly left to right, which keeps array positions
        // equal to tuple positions.
        OrvJsonArray array;
        toJsonAt(*static_cast<const Type *>(value), array, std::index_sequence_for<A...>());
        out = array;
    }
    template<std::size_t... I>
    static bool fromJsonAt(const OrvJsonArray &array, Type &value, std::index_sequence<I...>)
    {
        // Stops at the first position that cannot be read; those before it have been written by
        // then.
        return (readJson(array.at(orvsizetype(I)), std::get<I>(value)) && ...);
    }
    static bool fromJson(const OrvJsonValue &json, void *to)
    {
        // The length is checked here because fromJsonAt indexes by position and makes no check of
        // its own.
        if (!json.isArray() || json.toArray().size() != orvsizetype(sizeof...(A)))
            return false;
        return fromJsonAt(json.toArray(), *static_cast<Type *>(to), std::index_sequence_for<A...>());
    }
    // Size is the number of positions, which the walk compares with the array's length;
    // elementTypeAt gives a separate type for each.
    static inline const OrvValueShape shape{
        OrvValueShape::Tuple, int(sizeof...(A)), &elementTypeAt<A...>, nullptr, &toWire,
        &fromElements,        toJsonOf<Type>(),  fromJsonOf<Type>()};
};

template<typename A, typename B>
struct StandardCodec<std::pair<A, B>> : TupleCodec<std::pair<A, B>, A, B>
{
    static std::string name() { return "std::pair<" + TupleCodec<std::pair<A, B>, A, B>::names() + ">"; }
};
template<typename... A>
struct StandardCodec<std::tuple<A...>> : TupleCodec<std::tuple<A...>, A...>
{
    static std::string name() { return "std::tuple<" + TupleCodec<std::tuple<A...>, A...>::names() + ">"; }
};

// --- durations, as milliseconds

template<typename R, typename P>
struct StandardCodec<std::chrono::duration<R, P>>
{
    using Type = std::chrono::duration<R, P>;
    using Milliseconds = std::chrono::duration<double, std::milli>;
    static std::string name()
    {
        // Matches the exact type, so std::chrono::duration<double> is not "seconds" but gets the
        // long form with std::ratio<1, 1>. The ratio is part of the name to keep durations of
        // different units apart.
        if constexpr (std::is_same_v<Type, std::chrono::nanoseconds>)
            return "std::chrono::nanoseconds";
        else if constexpr (std::is_same_v<Type, std::chrono::microseconds>)
            return "std::chrono::microseconds";
        else if constexpr (std::is_same_v<Type, std::chrono::milliseconds>)
            return "std::chrono::milliseconds";
        else if constexpr (std::is_same_v<Type, std::chrono::seconds>)
            return "std::chrono::seconds";
        else if constexpr (std::is_same_v<Type, std::chrono::minutes>)
            return "std::chrono::minutes";
        else if constexpr (std::is_same_v<Type, std::chrono::hours>)
            return "std::chrono::hours";
        else
            return "std::chrono::duration<" + nameOf<R>() + ", std::ratio<" + std::to_string(P::num) + ", "
                   + std::to_string(P::den) + ">>";
    }
    static void toWire(const void *value, OrvVariant &out)
    {
        // The count is a double, so parts of a millisecond survive: 1500 microseconds give 1.5 and
        // 2 seconds give 2000.
        out = OrvVariant(std::chrono::duration_cast<Milliseconds>(*static_cast<const Type *>(value)).count());
    }
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        if (count != 1 || !holds<double>(elements[0]))
            return false;
        const double milliseconds = *static_cast<const double *>(elements[0].data());
        // Scales in double before rounding, so nothing is cut off early: 1500 milliseconds for
        // std::chrono::seconds are 1.5 units here and become 2 below, as std::round takes halves
        // away from zero.
        const double units =
            std::chrono::duration_cast<std::chrono::duration<double, P>>(Milliseconds(milliseconds)).count();
        if (!std::isfinite(units))
            return false;
        if constexpr (std::is_integral_v<R>) {
            // The nearest whole count, refused when the count type cannot hold it.
            const double rounded = std::round(units);
            // 2 to the power of the value bits is exact as a double, while the maximum of a 64-bit
            // type is not. For an 8-bit signed count the limit is 128: 128 is refused, 127 and
            // -128 pass. Unsigned counts start at 0, and -0.4 still passes, as it rounds to zero.
            const double limit = std::ldexp(1.0, std::numeric_limits<R>::digits);
            if (rounded >= limit || rounded < (std::is_signed_v<R> ? -limit : 0.0))
                return false;
            *static_cast<Type *>(to) = Type(R(rounded));
        } else {
            // Refuses what a narrower count type such as float cannot hold, before the cast.
            if (std::fabs(units) > double(std::numeric_limits<R>::max()))
                return false;
            *static_cast<Type *>(to) = Type(R(units));
        }
        return true;
    }
    // No direct JSON functions are given, so a duration is written through toWire and read by the
    // walk.
    static inline const OrvValueShape shape{
        OrvValueShape::Duration, 1, &oneElementType<double>, nullptr, &toWire, &fromElements};
};

// --- shared pointers of reflected objects

template<typename C>
struct StandardCodec<std::shared_ptr<C>>
{
    using Type = std::shared_ptr<C>;
    static std::string name() { return "std::shared_ptr<" + std::string(C::staticMetaObject().className()) + ">"; }
    static void toWire(const void *value, OrvVariant &out)
    {
        // Only the plain pointer goes out; the variant takes no share in the ownership.
        out = OrvVariant::fromValue(static_cast<C *>(static_cast<const Type *>(value)->get()));
    }
    // A client names an object; a shared pointer can only be had from one
    // that a shared pointer owns already (std::enable_shared_from_this).
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        if (count != 1 || !holds<C *>(elements[0]))
            return false;
        C *object = *static_cast<C *const *>(elements[0].data());
        Type &pointer = *static_cast<Type *>(to);
        // A null object is a valid value and gives an empty pointer; it must be handled before
        // weak_from_this() is called on it.
        if (!object) {
            pointer.reset();
            return true;
        }
        if constexpr (requires { object->weak_from_this(); }) {
            // lock() gives an empty pointer when no shared pointer owns the object, and that
            // counts as failure. The cast is needed because C may inherit enable_shared_from_this
            // from a base, which then yields a pointer to the base.
            pointer = std::static_pointer_cast<C>(object->weak_from_this().lock());
            return pointer != nullptr;
        } else {
            // Wrapping the plain pointer here would start a second, independent ownership and
            // delete the object twice.
            return false;
        }
    }
    static inline const OrvValueShape shape{
        OrvValueShape::ObjectHandle, 1, &oneElementType<C *>, nullptr, &toWire, &fromElements};
};

// --- described structs

template<typename S, auto F>
using FieldType = std::remove_cvref_t<decltype(std::declval<S &>().*F)>;

// Collects a struct's fields at compile time. The member pointers are part of the type and the
// published names are data, in the same order. field() changes nothing in place but returns a
// larger builder, so only the end of the chain describes all fields.
template<typename S, auto... Fields>
struct DescribeBuilder
{
    const char *typeName = nullptr;
    // Only pointers are kept, so the names must outlive the description, as string literals do.
    std::array<const char *, sizeof...(Fields)> names{};

    constexpr explicit DescribeBuilder(const char *name) : typeName(name) {}
    constexpr DescribeBuilder(const char *name, const std::array<const char *, sizeof...(Fields)> &fieldNames)
        : typeName(name), names(fieldNames)
    {
    }

    // .field<&S::x>() publishes x under its own name, .field<&S::x>("name") under another.
    template<auto F>
    constexpr auto field() const
    {
        static_assert(std::is_member_object_pointer_v<decltype(F)>,
                      ".field<&Struct::member>(): give a pointer to a data member of the struct");
        // Fails the build with a hint when no name can be derived from the pointer; the overload
        // with a name does not need one.
        static_assert(MemberName<F>::found, "cannot tell this field's name; give it, as in .field<&S::x>(\"x\")");
        return field<F>(MemberName<F>::value);
    }
    template<auto F>
    constexpr auto field(const char *name) const
    {
        static_assert(std::is_member_object_pointer_v<decltype(F)>,
                      ".field<&Struct::member>(): give a pointer to a data member of the struct");
        // Tests use, not exact class, so a member inherited from a base of the struct is accepted
        // as well.
        static_assert(
            requires(S & s) { s.*F; }, ".field<&Struct::member>(): the member must belong to the struct");
        // Copies the names and appends one. For Point,
        // .field<&Point::x>().field<&Point::label>("name") ends with the names "x" and "name"
        // beside the pointers to x and label.
        std::array<const char *, sizeof...(Fields) + 1> more{};
        for (std::size_t i = 0; i < sizeof...(Fields); ++i)
            more[i] = names[i];
        more[sizeof...(Fields)] = name;
        return DescribeBuilder<S, Fields..., F>(typeName, more);
    }
};

// One field without a direct form makes the whole struct use the walk. `Seen` already contains S
// here, added by directJson.
template<typename S, auto... Fields, typename... Seen>
struct DirectFields<S, DescribeBuilder<S, Fields...>, SeenTypes<Seen...>>
    : std::bool_constant<(directJson<FieldType<S, Fields>, Seen...>() && ...)>
{
};

template<typename S, typename Builder>
struct RecordCodecOf;
// Matches the builder's type to recover the member pointers as a pack; the names are read from the
// description by the same index.
template<typename S, auto... Fields>
struct RecordCodecOf<S, DescribeBuilder<S, Fields...>>
{
    static constexpr const auto &description() { return orvDescription<S>; }
    // The name comes from the description and asks for no field's type, so a struct that contains
    // itself through a vector can be named while it is being registered.
    static std::string name() { return description().typeName; }
    static OrvMetaType elementType(int index) { return elementTypeAt<FieldType<S, Fields>...>(index); }
    // Null for an index out of range; the walk stays below the shape's size.
    static const char *fieldName(int index)
    {
        return index >= 0 && index < int(sizeof...(Fields)) ? description().names[std::size_t(index)] : nullptr;
    }
    static void toWire(const void *value, OrvVariant &out)
    {
        const S &record = *static_cast<const S *>(value);
        OrvVariantMap map;
        // Names are counted by i while the fold goes through Fields; the comma operator fixes the
        // order, so the two stay in step.
        std::size_t i = 0;
        ((map.insert_or_assign(OrvString(description().names[i++]), wireOf<FieldType<S, Fields>>(record.*Fields))),
         ...);
        out = OrvVariant(std::move(map));
    }
    static bool fromElements(void *to, OrvVariant *elements, const OrvString *, int count)
    {
        if (count != int(sizeof...(Fields)))
            return false;
        S &record = *static_cast<S *>(to);
        int i = 0;
        // The first of two passes only checks, and counts i on even after a mismatch. Values are
        // moved in the second pass, so a wrong element leaves the record as it was.
        bool ok = true;
        // An invalid element is a member the JSON object did not have.
        ((ok = ok && (!elements[i].isValid() || holds<FieldType<S, Fields>>(elements[i])), ++i), ...);
        if (!ok)
            return false;
        i = 0;
        ((elements[i].isValid() ? void(record.*Fields = takeElement<FieldType<S, Fields>>(elements[i])) : void(), ++i),
         ...);
        return true;
    }
    static void toJson(const void *value, OrvJsonValue &out)
    {
        const S &record = *static_cast<const S *>(value);
        OrvJsonObject object;
        std::size_t i = 0;
        ((object.insert(OrvString(description().names[i++]), jsonOf<FieldType<S, Fields>>(record.*Fields))), ...);
        out = object;
    }
    static bool fromJson(const OrvJsonValue &json, void *to)
    {
        if (!json.isObject())
            return false;
        const OrvJsonObject object = json.toObject();
        S &record = *static_cast<S *>(to);
        std::size_t i = 0;
        // Looks up one member by name and reads it into the field. A missing member counts as
        // success and leaves the default; an explicit null is not missing and must suit the field,
        // as it does for an optional.
        auto field = [&](auto &member) {
            const OrvJsonValue value = object.value(OrvString(description().names[i++]));
            return value.isUndefined() || readJson(value, member);
        };
        // The && fold goes left to right, keeping i in step with the fields, and stops at the
        // first failure. The fields before it are already written, so the record must be discarded
        // then.
        return (field(record.*Fields) && ...);
    }
    // Size is the number of fields, from which the walk makes its slots; this is also the only
    // shape here with a fieldName function.
    static inline const OrvValueShape shape{
        OrvValueShape::Record, int(sizeof...(Fields)), &elementType,   &fieldName, &toWire,
        &fromElements,         toJsonOf<S>(),          fromJsonOf<S>()};
};

// remove_cvref is needed because a constexpr description has a const type, which would not match
// the RecordCodecOf specialization.
template<typename S>
requires Described<S>
struct StandardCodec<S> : RecordCodecOf<S, std::remove_cvref_t<decltype(orvDescription<S>)>>
{
};

// Where a codec becomes a metatype: name() runs first, which for containers looks up the element
// types, and then the type is registered with its shape. The result is invalid when the name
// belongs to another C++ type.
template<typename T>
OrvMetaType standardMetaType()
{
    return registerStandard<T>(StandardCodec<T>::name());
}

} // namespace OrvPrivate

/// ORV_DESCRIBE(Struct): describes a plain struct by its fields (see the top
/// of this header); follow it with .field<&Struct::member>() entries and a
/// semicolon, at global scope after the struct's definition.
#define ORV_DESCRIBE(Struct)                                                                                           \
    template<>                                                                                                         \
    inline constexpr auto orvDescription<Struct> = OrvPrivate::DescribeBuilder<Struct>(#Struct)
