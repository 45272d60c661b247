// The bridge between JSON values and variants: the JSON readings of variants,
// the JSON rows of the conversion table, and the logger's JSON forms.
#include "platform/json/orvjson.h"
#include "platform/base/orvlogging.h"
#include "platform/values/orvmetatype_p.h"
#include "platform/values/orvvariant.h"

#include <cmath>

// ---------------------------------------------------------------------------
// JSON <-> variant

OrvVariant OrvJsonValue::toVariant() const
{
    // Null and Undefined stay apart here: null becomes a valid variant holding a nullptr,
    // undefined an invalid variant. Arrays and objects come back into this method for their
    // members, so nested values turn into plain variants at every depth.
    switch (type()) {
    case Null:
        return OrvVariant::fromValue(nullptr);
    case Bool:
        return OrvVariant(toBool());
    case Double:
        return OrvVariant(toDouble());
    case String:
        return OrvVariant(toString());
    case Array:
        return OrvVariant(toArray().toVariantList());
    case Object:
        return OrvVariant(toObject().toVariantMap());
    case Undefined:
        break;
    }
    return OrvVariant();
}

OrvJsonValue OrvJsonValue::fromVariant(const OrvVariant &v)
{
    // An invalid variant reads as null, so a JSON undefined taken through toVariant and back
    // returns as null.
    if (!v.isValid())
        return OrvJsonValue(Null);
    switch (v.typeId()) {
    case OrvMetaType::Nullptr:
        return OrvJsonValue(Null);
    case OrvMetaType::Bool:
        return OrvJsonValue(*static_cast<const bool *>(v.data()));
    case OrvMetaType::String:
        return OrvJsonValue(*static_cast<const OrvString *>(v.data()));
    case OrvMetaType::ByteArray:
        // The bytes are read as UTF-8 text, not encoded in some binary-safe form.
        return OrvJsonValue(OrvString::fromUtf8(static_cast<const OrvByteArray *>(v.data())->view()));
    case OrvMetaType::VariantList:
        return OrvJsonValue(OrvJsonArray::fromVariantList(*static_cast<const OrvVariantList *>(v.data())));
    case OrvMetaType::VariantMap:
        return OrvJsonValue(OrvJsonObject::fromVariantMap(*static_cast<const OrvVariantMap *>(v.data())));
    case OrvMetaType::JsonValue:
        return *static_cast<const OrvJsonValue *>(v.data());
    case OrvMetaType::JsonObject:
        return OrvJsonValue(*static_cast<const OrvJsonObject *>(v.data()));
    case OrvMetaType::JsonArray:
        return OrvJsonValue(*static_cast<const OrvJsonArray *>(v.data()));
    default:
        break;
    }
    // Numbers and enumerations all pass through double, which holds every whole number only up to
    // 2^53: the 64-bit integer 9007199254740993 arrives as 9007199254740992.
    if (OrvPrivate::isNumericType(v.typeId()) || (v.metaType().flags() & OrvMetaType::IsEnumeration)) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (ok)
            return OrvJsonValue(d);
    }
    if (v.isNull())
        return OrvJsonValue(Null);
    // Anything else that reads as text or a number becomes that; otherwise null.
    OrvVariant copy = v;
    if (copy.convert(OrvMetaType(int(OrvMetaType::JsonValue))))
        return *static_cast<const OrvJsonValue *>(copy.data());
    // The text attempt starts from the original value again, whatever the failed convert left in
    // copy.
    copy = v;
    if (copy.convert(OrvMetaType(int(OrvMetaType::String))))
        return OrvJsonValue(*static_cast<const OrvString *>(copy.data()));
    return OrvJsonValue(Null);
}

OrvJsonArray OrvJsonArray::fromVariantList(const OrvVariantList &list)
{
    // An element without a JSON form is appended as null instead of being skipped, so the indexes
    // of the list and the array agree.
    OrvJsonArray array;
    for (const OrvVariant &v : list)
        array.append(OrvJsonValue::fromVariant(v));
    return array;
}

OrvVariantList OrvJsonArray::toVariantList() const
{
    OrvVariantList list;
    list.reserve(size_t(size()));
    for (const OrvJsonValue &v : *this)
        list.push_back(v.toVariant());
    return list;
}

OrvJsonObject OrvJsonObject::fromVariantMap(const OrvVariantMap &map)
{
    OrvJsonObject object;
    for (const auto &[key, value] : map)
        object.insert(key, OrvJsonValue::fromVariant(value));
    return object;
}

OrvVariantMap OrvJsonObject::toVariantMap() const
{
    OrvVariantMap map;
    for (auto it = begin(); it != end(); ++it)
        map.emplace(it.key(), it.value().toVariant());
    return map;
}

// ---------------------------------------------------------------------------
// The JSON rows of the conversion table (see orvconversions.cpp)

namespace OrvPrivate {

void describeJsonTypes(OrvMetaTypeInterface *table)
{
    // The assignment replaces the whole table entry, so the id has to be set after it, not before.
    table[OrvMetaType::JsonValue] = describeType<OrvJsonValue>("OrvJsonValue");
    table[OrvMetaType::JsonValue].id = OrvMetaType::JsonValue;
    table[OrvMetaType::JsonObject] = describeType<OrvJsonObject>("OrvJsonObject");
    table[OrvMetaType::JsonObject].id = OrvMetaType::JsonObject;
    table[OrvMetaType::JsonArray] = describeType<OrvJsonArray>("OrvJsonArray");
    table[OrvMetaType::JsonArray].id = OrvMetaType::JsonArray;
}

namespace {

// Whether a JSON value of this kind converts to the fixed id `to`.
bool jsonKindConvertsTo(OrvJsonValue::Type kind, int to)
{
    switch (kind) {
    case OrvJsonValue::Null:
        return to == OrvMetaType::ObjectStar || to == OrvMetaType::Nullptr;
    case OrvJsonValue::Bool:
    case OrvJsonValue::Double:
    case OrvJsonValue::String:
        // A yes for a string only admits it to the later conversion: "12" and "abc" both pass for
        // Int here, and the parsing then refuses "abc".
        return isNumericType(to) || to == OrvMetaType::String || to == OrvMetaType::ByteArray;
    case OrvJsonValue::Array:
        return to == OrvMetaType::VariantList || to == OrvMetaType::JsonArray;
    case OrvJsonValue::Object:
        return to == OrvMetaType::VariantMap || to == OrvMetaType::JsonObject;
    case OrvJsonValue::Undefined:
        break;
    }
    return false;
}

} // namespace

// Both canConvertBuiltin and convertBuiltin ask this before their own number and text rules, and a
// yes sends the pair to convertJson. A pair added here therefore needs a branch there too.
bool canConvertJson(int from, int to)
{
    if (from == OrvMetaType::JsonValue) {
        // Decided per value in convertJson; every built-in target is possible.
        return to != OrvMetaType::Void && to != OrvMetaType::Variant && to != OrvMetaType::UnknownType;
    }
    if (to == OrvMetaType::JsonValue) {
        // Each source listed is one that OrvJsonValue::fromVariant settles in its switch or its
        // number branch. A source added only here would reach the fallback in fromVariant, which
        // asks for a conversion to JsonValue again and could go round in circles.
        return isNumericType(from) || from == OrvMetaType::String || from == OrvMetaType::ByteArray
               || from == OrvMetaType::VariantList || from == OrvMetaType::VariantMap || from == OrvMetaType::JsonObject
               || from == OrvMetaType::JsonArray || from == OrvMetaType::Nullptr;
    }
    if (from == OrvMetaType::VariantList && to == OrvMetaType::JsonArray)
        return true;
    if (from == OrvMetaType::JsonArray && to == OrvMetaType::VariantList)
        return true;
    if (from == OrvMetaType::VariantMap && to == OrvMetaType::JsonObject)
        return true;
    if (from == OrvMetaType::JsonObject && to == OrvMetaType::VariantMap)
        return true;
    return false;
}

// The destination must already hold a live object of type `to`, because the branches assign to it
// or destroy and rebuild it. On false it is not to be relied on as a result.
bool convertJson(int from, const void *src, int to, void *dst)
{
    if (from == OrvMetaType::JsonValue) {
        const OrvJsonValue &json = *static_cast<const OrvJsonValue *>(src);
        if (!jsonKindConvertsTo(json.type(), to))
            return false;
        // Only a number too big for a double (1e400) reads as infinity; no
        // number of the host stands for what the client wrote.
        if (json.isDouble() && !std::isfinite(json.toDouble()) && isNumericType(to))
            return false;
        // Arrays and objects for JSON targets are taken out directly; toVariant would first
        // rebuild them as a variant list or map.
        if (to == OrvMetaType::JsonArray) {
            *static_cast<OrvJsonArray *>(dst) = json.toArray();
            return true;
        }
        if (to == OrvMetaType::JsonObject) {
            *static_cast<OrvJsonObject *>(dst) = json.toObject();
            return true;
        }
        // Only a JSON null gets this far with a pointer target, since jsonKindConvertsTo refuses
        // the other kinds, so the pointer written is null.
        if (to == OrvMetaType::ObjectStar) {
            *static_cast<OrvObject **>(dst) = nullptr;
            return true;
        }
        // The type has a single value, so the destination already holds the right one.
        if (to == OrvMetaType::Nullptr)
            return true;
        // The variant now holds a bool, a double, an OrvString, a variant list or a variant map.
        const OrvVariant v = json.toVariant();
        // With equal types no conversion is needed: the old object in dst is destroyed and a copy
        // is built in its place. The two calls must stay in this order and together, since between
        // them dst holds no object.
        if (v.typeId() == to) {
            OrvMetaType(to).destruct(dst);
            OrvMetaType(to).construct(dst, v.data());
            return true;
        }
        // What remains is a scalar for a different number or text type, converted by the ordinary
        // rules. A JSON 2.5 for Int is thus rounded to 3, while the text "abc" fails.
        return OrvMetaType::convert(v.metaType(), v.data(), OrvMetaType(to), dst);
    }
    // The source is wrapped in a temporary variant so that fromVariant stays the one place that
    // decides the JSON form. It has an answer for every input, null if nothing else fits, so this
    // branch cannot fail.
    if (to == OrvMetaType::JsonValue) {
        *static_cast<OrvJsonValue *>(dst) = OrvJsonValue::fromVariant(OrvVariant(OrvMetaType(from), src));
        return true;
    }
    if (from == OrvMetaType::VariantList && to == OrvMetaType::JsonArray) {
        *static_cast<OrvJsonArray *>(dst) = OrvJsonArray::fromVariantList(*static_cast<const OrvVariantList *>(src));
        return true;
    }
    if (from == OrvMetaType::JsonArray && to == OrvMetaType::VariantList) {
        *static_cast<OrvVariantList *>(dst) = static_cast<const OrvJsonArray *>(src)->toVariantList();
        return true;
    }
    if (from == OrvMetaType::VariantMap && to == OrvMetaType::JsonObject) {
        *static_cast<OrvJsonObject *>(dst) = OrvJsonObject::fromVariantMap(*static_cast<const OrvVariantMap *>(src));
        return true;
    }
    if (from == OrvMetaType::JsonObject && to == OrvMetaType::VariantMap) {
        *static_cast<OrvVariantMap *>(dst) = static_cast<const OrvJsonObject *>(src)->toVariantMap();
        return true;
    }
    return false;
}

} // namespace OrvPrivate
