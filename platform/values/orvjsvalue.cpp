/*
 * Holds script values (undefined, null, bool, number, string, array or object) in one variant
 * member and reads them by script-like rules. Copies of an array or object share its data through
 * a shared_ptr; the index and name setters go through mutableArray or mutableObject, which detach
 * shared data first, so a write does not show in other copies. OrvVariant is the hub to the rest
 * of the platform: toVariant and fromVariant walk nested values recursively, and the logger and
 * the JSON converter build on toVariant. Converters for the metatype system are registered during
 * static initialisation, and fromVariant uses that registry for types it has no case for.
 */
#include "platform/values/orvjsvalue.h"

#include "platform/json/orvjson.h"
#include "platform/base/orvlogging.h"
#include "platform/values/orvvariant.h"

#include <cmath>
#include <limits>
#include <string>

OrvJSValue::OrvJSValue(SpecialValue value)
{
    // Any other special value leaves m_value in its default state.
    if (value == NullValue)
        m_value = nullptr;
}

OrvJSValue OrvJSValue::newArray(int length)
{
    OrvJSValue v;
    // A negative length counts as 0. newArray(3) starts with three default elements, so a later
    // append goes to index 3.
    v.m_value = std::make_shared<ArrayData>(size_t(length > 0 ? length : 0));
    return v;
}

OrvJSValue OrvJSValue::newObject()
{
    OrvJSValue v;
    v.m_value = std::make_shared<ObjectData>();
    return v;
}

// Gives the array data for writing, or null if this value is no array. The copy made on detaching
// is shallow: nested arrays and objects stay shared until they are written themselves. The pointer
// is for immediate use, because a copy of this value taken afterwards shares the same data and
// would see later writes through it.
OrvJSValue::ArrayData *OrvJSValue::mutableArray()
{
    auto *shared = std::get_if<std::shared_ptr<ArrayData>>(&m_value);
    if (!shared)
        return nullptr;
    if (shared->use_count() > 1)
        *shared = std::make_shared<ArrayData>(**shared); // detach before writing
    return shared->get();
}

// Works as mutableArray does, for object data; the null for other kinds is what makes setProperty
// by name do nothing on them.
OrvJSValue::ObjectData *OrvJSValue::mutableObject()
{
    auto *shared = std::get_if<std::shared_ptr<ObjectData>>(&m_value);
    if (!shared)
        return nullptr;
    if (shared->use_count() > 1)
        *shared = std::make_shared<ObjectData>(**shared);
    return shared->get();
}

bool OrvJSValue::toBool() const
{
    switch (type()) {
    case Undefined:
    case Null:
        return false;
    case Bool:
        return std::get<bool>(m_value);
    case Number: {
        const double d = std::get<double>(m_value);
        // NaN differs from 0, so without the second test it would count as true.
        return d != 0 && !std::isnan(d);
    }
    case String:
        // Any text that is not empty is true, even "0" and "false". The conversion table for
        // OrvString differs here and reads those two as false.
        return !std::get<OrvString>(m_value).isEmpty();
    case Array:
    case Object:
        return true;
    }
    return false;
}

double OrvJSValue::toNumber() const
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    switch (type()) {
    case Null:
        return 0;
    case Bool:
        return std::get<bool>(m_value) ? 1 : 0;
    case Number:
        return std::get<double>(m_value);
    case String: {
        const OrvString &s = std::get<OrvString>(m_value);
        if (s.utf8View().find_first_not_of(" \t\n\r") == std::string_view::npos)
            return 0; // blank text reads as 0 in scripts
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok ? d : nan;
    }
    case Array: {
        // [] is 0 and [x] is x, as scripts read them through their text.
        const ArrayData &a = *std::get<std::shared_ptr<ArrayData>>(m_value);
        if (a.empty())
            return 0;
        // The recursion unwraps nested single elements: [[5]] gives 5, while [1, 2] gives NaN.
        return a.size() == 1 ? a.front().toNumber() : nan;
    }
    case Undefined:
    case Object:
        return nan;
    }
    return nan;
}

int OrvJSValue::toInt() const
{
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. NaN, infinities and values
    // outside int give 0 rather than wrapping, as 3000000000 does; the range test must come before
    // the cast, which is undefined for such values.
    const double d = std::trunc(toNumber());
    if (std::isnan(d) || d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(d);
}

namespace {

OrvString numberText(double d)
{
    if (std::isnan(d))
        return OrvString("NaN");
    if (std::isinf(d))
        return OrvString(d < 0 ? "-Infinity" : "Infinity");
    if (d == 0)
        return OrvString("0"); // also -0
    return OrvString::number(d);
}

} // namespace

OrvString OrvJSValue::toString() const
{
    switch (type()) {
    case Undefined:
        return OrvString("undefined");
    case Null:
        return OrvString("null");
    case Bool:
        return OrvString(std::get<bool>(m_value) ? "true" : "false");
    case Number:
        return numberText(std::get<double>(m_value));
    case String:
        return std::get<OrvString>(m_value);
    case Array: {
        OrvString text;
        // A flag is needed because testing the text for emptiness would lose the comma after an
        // empty first element: [null, 1] reads ",1".
        bool first = true;
        for (const OrvJSValue &element : *std::get<std::shared_ptr<ArrayData>>(m_value)) {
            if (!first)
                text += OrvString(",");
            first = false;
            // Undefined and null add no text but keep their comma, so [1, null, 3] reads "1,,3".
            // Nested arrays run into the outer one: [1, [2, 3]] reads "1,2,3".
            if (!element.isUndefined() && !element.isNull())
                text += element.toString();
        }
        return text;
    }
    case Object:
        return OrvString("[object Object]");
    }
    return OrvString();
}

int OrvJSValue::length() const
{
    // Only arrays have a length here; a string gives 0 as well.
    const auto *shared = std::get_if<std::shared_ptr<ArrayData>>(&m_value);
    return shared ? int((*shared)->size()) : 0;
}

OrvJSValue OrvJSValue::property(int index) const
{
    const auto *shared = std::get_if<std::shared_ptr<ArrayData>>(&m_value);
    // The negative test must come before the cast to size_t, which would turn -1 into a huge
    // index. The element is returned as a copy, so changing it leaves this array alone until it is
    // stored with setProperty.
    if (!shared || index < 0 || size_t(index) >= (*shared)->size())
        return OrvJSValue();
    return (**shared)[size_t(index)];
}

void OrvJSValue::setProperty(int index, const OrvJSValue &value)
{
    // A negative index is turned away before mutableArray is called, so it does not cause a
    // needless detach.
    ArrayData *a = index >= 0 ? mutableArray() : nullptr;
    if (!a)
        return;
    // Writing past the end fills the gap with default elements: index 5 in an array of two makes
    // it six long, with 2 to 4 as filler.
    if (size_t(index) >= a->size())
        a->resize(size_t(index) + 1);
    (*a)[size_t(index)] = value;
}

OrvJSValue OrvJSValue::property(const OrvString &name) const
{
    const auto *shared = std::get_if<std::shared_ptr<ObjectData>>(&m_value);
    if (!shared)
        return OrvJSValue();
    auto it = (*shared)->find(name);
    // A missing name and a name stored with undefined look the same to the caller; hasProperty
    // tells them apart.
    return it == (*shared)->end() ? OrvJSValue() : it->second;
}

void OrvJSValue::setProperty(const OrvString &name, const OrvJSValue &value)
{
    if (ObjectData *o = mutableObject())
        (*o)[name] = value;
}

bool OrvJSValue::hasProperty(const OrvString &name) const
{
    const auto *shared = std::get_if<std::shared_ptr<ObjectData>>(&m_value);
    return shared && (*shared)->count(name) != 0;
}

bool OrvJSValue::deleteProperty(const OrvString &name)
{
    // The check spares a shared object from being copied when there is nothing to delete, and it
    // guarantees that mutableObject below is not null.
    if (!hasProperty(name))
        return false;
    return mutableObject()->erase(name) != 0;
}

OrvList<OrvString> OrvJSValue::propertyNames() const
{
    OrvList<OrvString> names;
    if (const auto *shared = std::get_if<std::shared_ptr<ObjectData>>(&m_value)) {
        for (const auto &entry : **shared)
            names.push_back(entry.first);
    }
    return names;
}

OrvVariant OrvJSValue::toVariant() const
{
    switch (type()) {
    case Undefined:
        return OrvVariant();
    case Null:
        // A typed null, unlike the invalid variant for undefined, lets fromVariant restore the two
        // as different values.
        return OrvVariant(OrvMetaType(int(OrvMetaType::Nullptr)));
    case Bool:
        return OrvVariant(std::get<bool>(m_value));
    case Number:
        return OrvVariant(std::get<double>(m_value));
    case String:
        return OrvVariant(std::get<OrvString>(m_value));
    case Array: {
        OrvVariantList list;
        // Undefined elements go in as invalid variants, so the positions are kept.
        for (const OrvJSValue &element : *std::get<std::shared_ptr<ArrayData>>(m_value))
            list.push_back(element.toVariant());
        return OrvVariant(list);
    }
    case Object: {
        OrvVariantMap map;
        for (const auto &[name, element] : *std::get<std::shared_ptr<ObjectData>>(m_value))
            map.emplace(name, element.toVariant());
        return OrvVariant(map);
    }
    }
    return OrvVariant();
}

namespace {

// Reads the JSON tree directly rather than through OrvVariant, calling itself for members.
OrvJSValue fromJson(const OrvJsonValue &json)
{
    switch (json.type()) {
    case OrvJsonValue::Null:
        return OrvJSValue(OrvJSValue::NullValue);
    case OrvJsonValue::Bool:
        return OrvJSValue(json.toBool());
    case OrvJsonValue::Double:
        return OrvJSValue(json.toDouble());
    case OrvJsonValue::String:
        return OrvJSValue(json.toString());
    case OrvJsonValue::Array: {
        const OrvJsonArray array = json.toArray();
        OrvJSValue result = OrvJSValue::newArray();
        for (orvsizetype i = 0; i < array.size(); ++i)
            result.append(fromJson(array.at(i)));
        return result;
    }
    case OrvJsonValue::Object: {
        OrvJSValue result = OrvJSValue::newObject();
        for (const auto &member : json.toObject())
            result.setProperty(member.key, fromJson(member.value));
        return result;
    }
    case OrvJsonValue::Undefined:
        return OrvJSValue();
    }
    return OrvJSValue();
}

} // namespace

OrvJSValue OrvJSValue::fromVariant(const OrvVariant &value)
{
    const OrvMetaType type = value.metaType();
    if (!type.isValid())
        return OrvJSValue();
    const int id = type.id();
    switch (id) {
    case OrvMetaType::Nullptr:
        return OrvJSValue(NullValue);
    case OrvMetaType::Bool:
        return OrvJSValue(value.toBool());
    case OrvMetaType::String:
    case OrvMetaType::ByteArray:
        return OrvJSValue(value.toString());
    case OrvMetaType::VariantList: {
        OrvJSValue result = newArray();
        for (const OrvVariant &element : *static_cast<const OrvVariantList *>(value.data()))
            result.append(fromVariant(element));
        return result;
    }
    case OrvMetaType::VariantMap: {
        OrvJSValue result = newObject();
        for (const auto &[name, element] : *static_cast<const OrvVariantMap *>(value.data()))
            result.setProperty(name, fromVariant(element));
        return result;
    }
    case OrvMetaType::JsonValue:
        return fromJson(*static_cast<const OrvJsonValue *>(value.data()));
    case OrvMetaType::JsonArray:
        return fromJson(OrvJsonValue(*static_cast<const OrvJsonArray *>(value.data())));
    case OrvMetaType::JsonObject:
        return fromJson(OrvJsonValue(*static_cast<const OrvJsonObject *>(value.data())));
    default:
        break;
    }
    // This id is asked for through fromType instead of being a fixed constant like the cases
    // above, so it is compared here.
    if (id == OrvMetaType::fromType<OrvJSValue>().id())
        return *static_cast<const OrvJSValue *>(value.data());
    // Relies on the ids of the char, integer and floating types lying together from Char to
    // Double; Bool has been dealt with in the switch. As a script number is a double, large 64-bit
    // integers may be rounded.
    if ((id >= OrvMetaType::Char && id <= OrvMetaType::Double) || (type.flags() & OrvMetaType::IsEnumeration)) {
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (ok)
            return OrvJSValue(d);
    }
    // Types that know their way to a script value (OrvJSValueList, user types).
    const OrvMetaType jsType = OrvMetaType::fromType<OrvJSValue>();
    // A converter may still refuse the particular value; the result is then dropped and the value
    // reads as undefined.
    if (OrvMetaType::canConvert(type, jsType)) {
        OrvJSValue result;
        if (OrvMetaType::convert(type, value.data(), jsType, &result))
            return result;
    }
    return OrvJSValue();
}

bool operator==(const OrvJSValue &a, const OrvJSValue &b)
{
    // Nothing is coerced: the number 1 equals neither "1" nor true.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case OrvJSValue::Undefined:
    case OrvJSValue::Null:
        return true;
    case OrvJSValue::Bool:
        return std::get<bool>(a.m_value) == std::get<bool>(b.m_value);
    case OrvJSValue::Number:
        // Plain double comparison, so NaN is unequal even to itself and 0 equals -0.
        return std::get<double>(a.m_value) == std::get<double>(b.m_value);
    case OrvJSValue::String:
        return std::get<OrvString>(a.m_value) == std::get<OrvString>(b.m_value);
    case OrvJSValue::Array:
        // Arrays and objects are compared by content through this same operator, not by identity
        // as scripts do it.
        return *std::get<std::shared_ptr<OrvJSValue::ArrayData>>(a.m_value)
               == *std::get<std::shared_ptr<OrvJSValue::ArrayData>>(b.m_value);
    case OrvJSValue::Object:
        return *std::get<std::shared_ptr<OrvJSValue::ObjectData>>(a.m_value)
               == *std::get<std::shared_ptr<OrvJSValue::ObjectData>>(b.m_value);
    }
    return false;
}

OrvDebug &operator<<(OrvDebug &debug, const OrvJSValue &value)
{
    // The JSON form with the script type's name; undefined stays undefined.
    static constexpr std::string_view jsonName = "OrvJsonValue";
    std::string text = orvDebugForm(OrvJsonValue::fromVariant(value.toVariant()));
    // Only the name at the start is replaced, so the same word inside a string value stays as it
    // is.
    if (text.starts_with(jsonName))
        text.replace(0, jsonName.size(), "OrvJSValue");
    debug.maybeSpace();
    debug.appendRaw(text);
    return debug;
}

// ---------------------------------------------------------------------------
// Metatypes and conversions

namespace {

// Wraps a typed reading in the untyped form the registry takes. Callers must name To explicitly,
// because a lambda converts to the function pointer only when To is already known. The pointer is
// captured by value, so it outlives this call.
template<typename To>
void registerFromJSValue(int jsId, bool (*convert)(const OrvJSValue &, To &))
{
    OrvMetaType::registerConverterFunction(
        jsId, OrvMetaType::fromType<To>().id(), [convert](const void *from, void *to) {
            return convert(*static_cast<const OrvJSValue *>(from), *static_cast<To *>(to));
        });
}

bool hasNumber(const OrvJSValue &v)
{
    // Decides whether a number conversion counts as successful, more strictly than toNumber: [5]
    // reads as 5 there but is refused here, as are undefined and objects. Blank text passes as 0,
    // while "abc" does not.
    return v.isNumber() || v.isBool() || v.isNull() || (v.isString() && !std::isnan(v.toNumber()));
}

} // namespace

void orvRegisterJSValueMetaTypes()
{
    const int js = OrvMetaType::fromType<OrvJSValue>().id();
    const int jsList = OrvMetaType::fromType<OrvJSValueList>().id();

    registerFromJSValue<bool>(js, [](const OrvJSValue &v, bool &out) {
        out = v.toBool();
        return true;
    });
    registerFromJSValue<double>(js, [](const OrvJSValue &v, double &out) {
        // The output is written even when the reading is refused, so only the returned flag tells
        // whether it means anything.
        out = v.toNumber();
        return hasNumber(v);
    });
    registerFromJSValue<int>(js, [](const OrvJSValue &v, int &out) {
        const double d = v.toNumber();
        out = v.toInt();
        // Since toInt cuts fractions and gives 0 out of range, comparing back exposes both: 2.5
        // becomes 2, and 3000000000 becomes 0, neither equal to d. A JSON 2.5 is rounded for int
        // instead.
        return hasNumber(v) && double(out) == d; // whole and in range only
    });
    registerFromJSValue<OrvString>(js, [](const OrvJSValue &v, OrvString &out) {
        // toString would yield "undefined", a joined list or "[object Object]" for these, which
        // must not pass for real text. Null is let through as "null".
        if (v.isUndefined() || v.isArray() || v.isObject())
            return false;
        out = v.toString();
        return true;
    });
    registerFromJSValue<OrvVariantList>(js, [](const OrvJSValue &v, OrvVariantList &out) {
        if (!v.isArray())
            return false;
        out = v.toVariant().toList();
        return true;
    });
    registerFromJSValue<OrvVariantMap>(js, [](const OrvJSValue &v, OrvVariantMap &out) {
        if (!v.isObject())
            return false;
        out = v.toVariant().toMap();
        return true;
    });
    registerFromJSValue<OrvJsonValue>(js, [](const OrvJSValue &v, OrvJsonValue &out) {
        // Undefined needs its own branch because fromVariant would make it null. That still
        // happens to undefined elements inside an array.
        out = v.isUndefined() ? OrvJsonValue(OrvJsonValue::Undefined) : OrvJsonValue::fromVariant(v.toVariant());
        return true;
    });
    registerFromJSValue<OrvJSValueList>(js, [](const OrvJSValue &v, OrvJSValueList &out) {
        if (!v.isArray())
            return false;
        // The caller's list may hold old elements. Only the outer array is unpacked; nested ones
        // stay script values.
        out.clear();
        for (int i = 0; i < v.length(); ++i)
            out.push_back(v.property(i));
        return true;
    });

    // This converter is what lets fromVariant turn an OrvJSValueList into a script array.
    OrvMetaType::registerConverterFunction(jsList, js, [](const void *from, void *to) {
        OrvJSValue array = OrvJSValue::newArray();
        for (const OrvJSValue &element : *static_cast<const OrvJSValueList *>(from))
            array.append(element);
        *static_cast<OrvJSValue *>(to) = array;
        return true;
    });
    OrvMetaType::registerConverterFunction(jsList, OrvMetaType::VariantList, [](const void *from, void *to) {
        auto &out = *static_cast<OrvVariantList *>(to);
        out.clear();
        for (const OrvJSValue &element : *static_cast<const OrvJSValueList *>(from))
            out.push_back(element.toVariant());
        return true;
    });
}

namespace {
// The comma expression runs the registration while this file's statics are initialised. The
// converter registry must therefore be usable that early, and static initialisers in other files
// cannot count on these converters being present yet.
const bool jsValueTypesRegistered = (orvRegisterJSValueMetaTypes(), true);
} // namespace
