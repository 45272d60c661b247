// Conversion of the clients' JSON values to host values, and the scores by
// which overloads are chosen.
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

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

bool isObjectPointerType(OrvMetaType type) { return (type.flags() & OrvMetaType::PointerToOrvObject) != 0; }

// A JSON number offered for an arithmetic type: wider types fit better.
int numberScore(OrvMetaType type)
{
    if (type.flags() & OrvMetaType::IsEnumeration)
        return 6;
    switch (type.id()) {
    case OrvMetaType::Bool: return 9;
    case OrvMetaType::Char:
    case OrvMetaType::UChar:
    case OrvMetaType::SChar: return 8;
    case OrvMetaType::Short:
    case OrvMetaType::UShort: return 7;
    case OrvMetaType::Int:
    case OrvMetaType::UInt: return 6;
    case OrvMetaType::Long:
    case OrvMetaType::ULong: return 5;
    case OrvMetaType::LongLong:
    case OrvMetaType::ULongLong: return 4;
    case OrvMetaType::Float: return 3;
    case OrvMetaType::Double: return 2;
    default: return -1;
    }
}

} // namespace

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
    std::string_view name(type.name());
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return metaObject->indexOfEnumerator(std::string(name).c_str()) >= 0;
}

OrvObject *OrvMetaObjectPublisher::unwrapObject(const OrvString &objectId) const
{
    std::lock_guard lock(tableMutex);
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
    const OrvVariant variant = value.toVariant();
    if (variant.typeId() == targetType && targetType != 0)
        return ExactFit;
    return OrvMetaType::canConvert(variant.metaType(), target) ? ConvertibleFit : NoFit;
}

OrvVariant OrvMetaObjectPublisher::toVariant(const OrvJsonValue &value, int targetType) const
{
    return toVariant(value, targetType, ConversionSite());
}

OrvVariant OrvMetaObjectPublisher::toVariant(const OrvJsonValue &value, int targetType, const ConversionSite &site) const
{
    const OrvMetaType target(targetType);
    if (isObjectPointerType(target)) {
        OrvObject *object = unwrapObject(value.toObject().value(keys.id).toString());
        if (!object)
            orvWarning() << W::nonObjectArgument << orvClientInput(value) << W::toObjectPointer;
        return OrvVariant::fromValue(object);
    }
    if (isFlagsTypeId(targetType)) {
        const int flags = value.toInt(0);
        return OrvVariant(target, &flags);
    }
    // A number for a number goes straight to the target type; a failure
    // takes the full path below, with its warning.
    if (value.isDouble() && targetType >= OrvMetaType::Bool && targetType <= OrvMetaType::Double) {
        static const OrvMetaType doubleType{int(OrvMetaType::Double)};
        const double number = value.toDouble();
        OrvVariant converted(target);
        if (OrvMetaType::convert(doubleType, &number, target, converted.data()))
            return converted;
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
        OrvVariant converted = variant;
        if (converted.convert(target)) {
            variant = std::move(converted);
        } else if (targetType != OrvMetaType::Variant) {
            OrvVariant json(value);
            if (json.convert(target)) {
                variant = std::move(json);
            } else {
                warnNotConverted(value, target.name() ? target.name() : "", &site);
            }
        }
    }
    unwrapInPlace(variant);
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

OrvVariant OrvMetaObjectPublisher::unwrapList(OrvVariantList list) const
{
    for (OrvVariant &element : list)
        unwrapInPlace(element);
    return OrvVariant(std::move(list));
}

OrvVariant OrvMetaObjectPublisher::unwrapMap(OrvVariantMap map) const
{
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
    OrvVariantMap &map = *static_cast<OrvVariantMap *>(value.data());
    const auto marker = map.find(keys.objectMarker);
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
