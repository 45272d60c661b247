// Conversion of the clients' JSON values to host values, and the scores by
// which overloads are chosen.
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/values/orvstandardtypes.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

#include <algorithm>
#include <cmath>
#include <string_view>

using namespace OrvParlonProtocol;
namespace W = OrvParlonWarnings;

namespace {

// Scores: lower fits better.
enum Score : int {
    ExactFit = 0,
    VariantFit = 1,
    ConvertibleFit = 100,
    NoFit = 10000,
};

// The target's flags decide, not its id, so a pointer to a subclass of OrvObject takes the object
// path too.
bool isObjectPointerType(OrvMetaType type) { return (type.flags() & OrvMetaType::PointerToOrvObject) != 0; }

// A JSON number offered for an arithmetic type: wider types fit better.
int numberScore(OrvMetaType type)
{
    if (type.flags() & OrvMetaType::IsEnumeration)
        return 6;
    switch (type.id()) {
    case OrvMetaType::Bool:
        return 9;
    case OrvMetaType::Char:
    case OrvMetaType::UChar:
    case OrvMetaType::SChar:
        return 8;
    case OrvMetaType::Short:
    case OrvMetaType::UShort:
        return 7;
    case OrvMetaType::Int:
    case OrvMetaType::UInt:
        return 6;
    case OrvMetaType::Long:
    case OrvMetaType::ULong:
        return 5;
    case OrvMetaType::LongLong:
    case OrvMetaType::ULongLong:
        return 4;
    case OrvMetaType::Float:
        return 3;
    case OrvMetaType::Double:
        return 2;
    default:
        return -1;
    }
}

// A structured type scores as the JSON kind it is read from: its elements'
// worst score when the kind fits (so a wrong element rules an overload out),
// no fit otherwise. A text, a duration and a shared pointer score as what
// they carry: an OrvString, a double, an object pointer.
int structuredScore(const OrvMetaObjectPublisher &publisher, const OrvJsonValue &value, const OrvValueShape &shape)
{
    int worst = ExactFit;
    auto take = [&](const OrvJsonValue &element, OrvMetaType type) {
        worst = std::max(worst, publisher.conversionScore(element, type.id()));
    };
    switch (shape.kind) {
    case OrvValueShape::Text:
    case OrvValueShape::Duration:
    case OrvValueShape::ObjectHandle:
        return publisher.conversionScore(value, shape.elementType(0).id());
    case OrvValueShape::Optional:
        if (value.isNull() || value.isUndefined())
            return ExactFit;
        return publisher.conversionScore(value, shape.elementType(0).id());
    case OrvValueShape::Sequence:
    case OrvValueShape::Tuple: {
        if (!value.isArray())
            return NoFit;
        const OrvJsonArray array = value.toArray();
        if (shape.size >= 0 && array.size() != orvsizetype(shape.size))
            return NoFit;
        for (orvsizetype i = 0; i < array.size() && worst < NoFit; ++i)
            take(array.at(i), shape.elementType(shape.kind == OrvValueShape::Tuple ? int(i) : 0));
        return worst;
    }
    case OrvValueShape::Map: {
        if (!value.isObject())
            return NoFit;
        const OrvJsonObject object = value.toObject();
        const OrvMetaType elementType = shape.elementType(0);
        for (auto it = object.begin(); it != object.end() && worst < NoFit; ++it)
            take(it.value(), elementType);
        return worst;
    }
    case OrvValueShape::Record: {
        if (!value.isObject())
            return NoFit;
        const OrvJsonObject object = value.toObject();
        for (int i = 0; i < shape.size && worst < NoFit; ++i) {
            const OrvJsonValue member = object.value(OrvString(shape.fieldName(i)));
            if (!member.isUndefined())
                take(member, shape.elementType(i));
        }
        return worst;
    }
    }
    return NoFit;
}

} // namespace

// A flags type is recognised indirectly: it has a meta object, is none of the kinds excluded
// below, and its unqualified name is an enumerator of that meta object.
bool isFlagsTypeId(int typeId)
{
    const OrvMetaType type(typeId);
    if (!type.isValid())
        return false;
    constexpr unsigned excluded = OrvMetaType::PointerToOrvObject | OrvMetaType::IsEnumeration
                                  | OrvMetaType::SharedPointerToOrvObject | OrvMetaType::WeakPointerToOrvObject
                                  | OrvMetaType::TrackingPointerToOrvObject | OrvMetaType::IsGadget;
    if (type.flags() & excluded)
        return false;
    const OrvMetaObject *metaObject = type.metaObject();
    if (!metaObject)
        return false;
    // Enumerators are looked up by their bare name, so the scope is cut off after the last colon:
    // "Scope::Options" becomes "Options".
    std::string_view name(type.name());
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return metaObject->indexOfEnumerator(std::string(name).c_str()) >= 0;
}

OrvObject *OrvMetaObjectPublisher::unwrapObject(const OrvString &objectId) const
{
    OrvMutexLocker lock(gate->mutex);
    if (!objectId.isEmpty()) {
        if (auto it = wrappedById.find(objectId); it != wrappedById.end() && it->second.object)
            return it->second.object;
        if (auto it = objectsById.find(objectId); it != objectsById.end() && it->second)
            return it->second;
    }
    orvWarning() << W::noWrappedObject << orvClientInput(objectId);
    return nullptr;
}

int OrvMetaObjectPublisher::conversionScore(const OrvJsonValue &value, int targetType) const
{
    const OrvMetaType target(targetType);
    if (targetType == OrvMetaType::JsonValue)
        return ExactFit;
    if (targetType == OrvMetaType::JsonArray)
        return value.isArray() ? ExactFit : NoFit;
    if (targetType == OrvMetaType::JsonObject)
        return value.isObject() ? ExactFit : NoFit;
    if (isObjectPointerType(target)) {
        if (value.isNull())
            return ExactFit;
        if (!value.isObject())
            return NoFit;
        const OrvJsonObject object = value.toObject();
        if (!object.contains(keys.id))
            return NoFit;
        return unwrapObject(object.value(keys.id).toString()) ? ExactFit : NoFit;
    }
    if (targetType == OrvMetaType::Variant)
        return VariantFit;
    if (value.isDouble()) {
        const int score = numberScore(target);
        if (score >= 0)
            return score;
    }
    if (const OrvValueShape *shape = target.shape())
        return structuredScore(*this, value, *shape);
    const OrvVariant variant = value.toVariant();
    if (variant.typeId() == targetType && targetType != 0)
        return ExactFit;
    return OrvMetaType::canConvert(variant.metaType(), target) ? ConvertibleFit : NoFit;
}

namespace {

OrvVariant convertArgument(const OrvMetaObjectPublisher &publisher, const OrvJsonValue &value, int targetType,
                           bool *converted);

// A value nested in a structured one, by the rules of a parameter of its type.
bool convertNested(const OrvJsonValue &value, OrvMetaType type, OrvVariant &out, const void *context)
{
    // Inside a value, null is simply no object: a list of objects may have gaps.
    if (value.isNull() && isObjectPointerType(type)) {
        out = OrvVariant(type);
        return true;
    }
    bool converted = false;
    out = convertArgument(*static_cast<const OrvMetaObjectPublisher *>(context), value, type.id(), &converted);
    // An object reference resolves to OrvObject*; the element may want a
    // subclass, which the pointer conversion checks.
    if (converted && out.metaType() != type && isObjectPointerType(type))
        converted = out.convert(type);
    // An OrvVariant element holds the value in a variant of its own.
    if (converted && type.id() == OrvMetaType::Variant) {
        const OrvVariant inner = std::move(out);
        out = OrvVariant(type, &inner);
    }
    return converted;
}

// Every conversion of an argument: `converted` tells whether the value holds
// the target type (an unresolved object reference is a null pointer of it).
OrvVariant convertArgument(const OrvMetaObjectPublisher &publisher, const OrvJsonValue &value, int targetType,
                           bool *converted)
{
    *converted = true;
    const OrvMetaType target(targetType);
    if (isObjectPointerType(target)) {
        OrvObject *object = publisher.unwrapObject(value.toObject().value(keys.id).toString());
        if (!object)
            orvWarning() << W::nonObjectArgument << orvClientInput(value) << W::toObjectPointer;
        return OrvVariant::fromValue(object);
    }
    if (isFlagsTypeId(targetType)) {
        const int flags = value.toInt(0);
        return OrvVariant(target, &flags);
    }
    // A standard type or a described struct is built element by element,
    // each by the rules of its own type.
    if (const OrvValueShape *shape = target.shape()) {
        // Most values take the straight path; whatever it leaves, the walk decides.
        if (shape->fromJson) {
            OrvVariant direct(target);
            if (direct.isValid() && shape->fromJson(value, direct.data()))
                return direct;
        }
        OrvVariant structured;
        if (orvConvertStructured(value, target, structured, &convertNested, &publisher))
            return structured;
        *converted = false;
        OrvVariant unconverted = value.toVariant();
        publisher.unwrapInPlace(unconverted);
        return unconverted;
    }
    if (value.isDouble() && targetType >= OrvMetaType::Bool && targetType <= OrvMetaType::Double) {
        const double number = value.toDouble();
        // Text cannot spell infinity; only a number too big for a double
        // (1e400) reads as one, and no host value stands for it. Nothing is
        // kept that a property write could still turn into a number.
        if (!std::isfinite(number)) {
            *converted = false;
            return OrvVariant();
        }
        // A number for a number goes straight to the target type; a failure
        // takes the full path below.
        static const OrvMetaType doubleType{int(OrvMetaType::Double)};
        OrvVariant direct(target);
        if (OrvMetaType::convert(doubleType, &number, target, direct.data()))
            return direct;
    }
    // JSON of the kind a JSON-typed parameter wants passes as it is, shared:
    // the round trip through variants would give the same value, at a cost
    // that grows with its size.
    if (targetType == OrvMetaType::JsonValue)
        return OrvVariant(value);
    if (targetType == OrvMetaType::JsonObject && value.isObject())
        return OrvVariant(value.toObject());
    if (targetType == OrvMetaType::JsonArray && value.isArray())
        return OrvVariant(value.toArray());
    OrvVariant variant = value.toVariant();
    // A value of the target type already needs no trial copy: nested
    // arguments are copied once here, not once per attempt.
    if (variant.metaType() != target) {
        OrvVariant trial = variant;
        if (trial.convert(target)) {
            variant = std::move(trial);
        } else if (targetType != OrvMetaType::Variant) {
            OrvVariant json(value);
            if (json.convert(target))
                variant = std::move(json);
            else
                *converted = false;
        }
    }
    publisher.unwrapInPlace(variant);
    return variant;
}

} // namespace

OrvVariant OrvMetaObjectPublisher::toVariant(const OrvJsonValue &value, int targetType) const
{
    return toVariant(value, targetType, ConversionSite());
}

OrvVariant OrvMetaObjectPublisher::toVariant(const OrvJsonValue &value, int targetType,
                                             const ConversionSite &site) const
{
    bool converted = false;
    OrvVariant variant = convertArgument(*this, value, targetType, &converted);
    if (!converted) {
        const OrvMetaType target(targetType);
        warnNotConverted(value, target.name() ? target.name() : "", &site);
    }
    return variant;
}

void warnNotConverted(const OrvJsonValue &value, std::string_view typeName, const ConversionSite *site)
{
    OrvDebug warning = orvWarning();
    warning << W::couldNotConvert << orvClientInput(value) << W::toTargetType << typeName;
    if (site && site->method) {
        warning << W::inArgument << site->argument << W::ofMethod << site->method->methodSignature() << W::onObject
                << site->object;
    } else if (site && site->property) {
        warning << W::forProperty << site->property << W::ofObject << site->object;
    } else {
        warning << W::fullStop;
    }
}

OrvVariant OrvMetaObjectPublisher::unwrapVariant(const OrvVariant &value) const
{
    OrvVariant unwrapped = value;
    unwrapInPlace(unwrapped);
    return unwrapped;
}

// The list is taken by value, so a caller that moves it in pays for no copy and the elements are
// changed in place.
OrvVariant OrvMetaObjectPublisher::unwrapList(OrvVariantList list) const
{
    for (OrvVariant &element : list)
        unwrapInPlace(element);
    return OrvVariant(std::move(list));
}

OrvVariant OrvMetaObjectPublisher::unwrapMap(OrvVariantMap map) const
{
    // The map goes through a variant because the whole map may itself be an object reference, in
    // which case the result is a pointer and no map.
    OrvVariant value(std::move(map));
    unwrapInPlace(value);
    return value;
}

// Each level is changed where it lies, so the work is linear in the size of
// the value whatever its depth.
void OrvMetaObjectPublisher::unwrapInPlace(OrvVariant &value) const
{
    if (value.typeId() == OrvMetaType::VariantList) {
        for (OrvVariant &element : *static_cast<OrvVariantList *>(value.data()))
            unwrapInPlace(element);
        return;
    }
    if (value.typeId() != OrvMetaType::VariantMap)
        return;
    // This refers to storage inside value. Assigning to value ends the map's life, so the id is
    // copied out before and the function returns right after.
    OrvVariantMap &map = *static_cast<OrvVariantMap *>(value.data());
    const auto marker = map.find(keys.objectMarker);
    // A map is a reference only if its marker is true and its id is not empty; otherwise it is
    // ordinary data and its elements are searched. A reference with an unknown id becomes a null
    // object pointer.
    if (marker != map.end() && marker->second.toBool()) {
        const auto idIt = map.find(keys.id);
        const OrvString id = idIt == map.end() ? OrvString() : idIt->second.toString();
        if (!id.isEmpty()) {
            value = OrvVariant::fromValue(unwrapObject(id));
            return;
        }
    }
    for (auto &[key, element] : map)
        unwrapInPlace(element);
}
