// Result wrapping: host values to JSON, publishing the objects met on the way.
#include "channel/orvparlonabstracttransport.h"
#include "platform/values/orvjsvalue.h"
#include "platform/base/orvlogging.h"
#include "platform/base/orvuuid.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"

#include <algorithm>

using namespace OrvParlonProtocol;
namespace W = OrvParlonWarnings;

namespace {

OrvObject *objectOf(const OrvVariant &result)
{
    if (result.typeId() == OrvMetaType::ObjectStar)
        return *static_cast<OrvObject *const *>(result.data());
    if (!result.isValid())
        return nullptr;
    OrvObject *object = nullptr;
    const OrvMetaType objectStar{int(OrvMetaType::ObjectStar)};
    if (OrvMetaType::convert(result.metaType(), result.data(), objectStar, &object))
        return object;
    return nullptr;
}

// Numbers, booleans and text reach their plain JSON form through every rule
// of the value path, unless a conversion registered by the host leads them
// elsewhere (to an object, a script value, a list, a map or JSON).
bool isPlainValue(int typeId)
{
    if (typeId < OrvMetaType::Bool || typeId > OrvMetaType::ByteArray)
        return false;
    // What nearly every host has: no conversion registered from either.
    if (!OrvMetaType::hasRegisteredConverterFrom(typeId) && !OrvMetaType::hasRegisteredConverterFrom(OrvMetaType::Int))
        return true;
    static const int scriptValue = OrvMetaType::fromType<OrvJSValue>().id();
    for (const int to : {int(OrvMetaType::ObjectStar), int(OrvMetaType::VariantList), int(OrvMetaType::VariantMap),
                         int(OrvMetaType::JsonValue), scriptValue}) {
        if (OrvMetaType::hasRegisteredConverter(typeId, to))
            return false;
    }
    // Every number and text converts to int, and so on to a script value.
    return !OrvMetaType::hasRegisteredConverter(OrvMetaType::Int, scriptValue);
}

} // namespace

OrvJsonValue OrvMetaObjectPublisher::wrapResult(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                                                const OrvString &parentObjectId)
{
    if (isPlainValue(result.typeId()))
        return OrvJsonValue::fromVariant(result);
    try {
        return wrapValue(result, transport, parentObjectId);
    } catch (...) {
        // Conversions and copies are host code. That one value is null; the
        // value around it goes on.
        warnHostThrew(W::convertingValue, result.typeName() ? result.typeName() : "");
        return OrvJsonValue(OrvJsonValue::Null);
    }
}

OrvJsonValue OrvMetaObjectPublisher::wrapValue(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                                               const OrvString &parentObjectId)
{
    if (OrvObject *object = objectOf(result)) {
        // The tables are read and written under the lock; the descriptions,
        // which read properties, are built without it.
        enum { Registered, Published, Known } kind = Registered;
        OrvString id;
        {
            std::lock_guard lock(tableMutex);
            if (auto it = idsByObject.find(object); it != idsByObject.end())
                id = it->second;
            if (id.isEmpty()) {
                id = OrvUuid::createUuid().toString(OrvUuid::WithBraces);
                idsByObject[object] = id;
                kind = Published;
            } else if (auto it = wrappedById.find(id); it != wrappedById.end() && !it->second.isBeingWrapped) {
                OrvList<OrvParlonAbstractTransport *> &transports = it->second.transports;
                if (transport && std::find(transports.begin(), transports.end(), transport) == transports.end()) {
                    transports.push_back(transport);
                    wrappedIdsByTransport.emplace(transport, id);
                    watchTransport(transport);
                }
                it->second.isBeingWrapped = true;
                kind = Known;
            }
        }
        OrvJsonObject description;
        if (kind == Published) {
            description = classInfoForObject(object, transport);
            WrappedObjectInfo info;
            info.object = object;
            std::lock_guard lock(tableMutex);
            if (transport) {
                info.transports.push_back(transport);
                wrappedIdsByTransport.emplace(transport, id);
                watchTransport(transport);
            } else {
                auto parent = wrappedById.find(parentObjectId);
                if (parent != wrappedById.end() && !parent->second.transports.empty())
                    info.transports = parent->second.transports;
                else
                    info.transports = connectedTransports();
                for (OrvParlonAbstractTransport *t : info.transports)
                    wrappedIdsByTransport.emplace(t, id);
            }
            wrappedById[id] = std::move(info);
        } else if (kind == Known) {
            description = classInfoForObject(object, transport);
            // Nested wrapping may have added records meanwhile.
            std::lock_guard lock(tableMutex);
            if (auto again = wrappedById.find(id); again != wrappedById.end())
                again->second.isBeingWrapped = false;
        }
        if (kind == Published)
            initializePropertyUpdates(object, description);
        OrvJsonObject reference;
        reference.insert(keys.objectMarker, true);
        reference.insert(keys.id, id);
        if (!description.isEmpty())
            reference.insert(keys.data, description);
        return reference;
    }

    const OrvMetaType type = result.metaType();
    if (type.flags() & OrvMetaType::IsEnumeration)
        return OrvJsonValue(result.toInt());
    if (isFlagsTypeId(type.id()))
        return OrvJsonValue(*static_cast<const int *>(result.data()));
    const OrvMetaType scriptValue = OrvMetaType::fromType<OrvJSValue>();
    if (result.isValid() && (type == scriptValue || OrvMetaType::canConvert(type, scriptValue))) {
        OrvJSValue value;
        if (type == scriptValue)
            value = *static_cast<const OrvJSValue *>(result.data());
        else
            OrvMetaType::convert(type, result.data(), scriptValue, &value);
        return wrapResult(value.toVariant(), transport, parentObjectId);
    }
    if (type.id() == OrvMetaType::String || type.id() == OrvMetaType::ByteArray)
        return OrvJsonValue::fromVariant(result);
    // A JSON value holds no object and is its own form. Every JSON value
    // reports that it converts to a list, so the list rule would turn a
    // scalar (the null result of a failed call among them) into [].
    if (type.id() == OrvMetaType::JsonValue)
        return *static_cast<const OrvJsonValue *>(result.data());
    // JSON containers too: wrapping their variant lists and maps gives the
    // same value again, at a cost that grows with its size.
    if (type.id() == OrvMetaType::JsonObject || type.id() == OrvMetaType::JsonArray)
        return OrvJsonValue::fromVariant(result);
    // A list or map is read where it lies: a copy per level would make a
    // deeply nested result cost its size times its depth.
    if (type.id() == OrvMetaType::VariantList)
        return wrapList(*static_cast<const OrvVariantList *>(result.data()), transport, OrvString());
    if (type.id() == OrvMetaType::VariantMap)
        return wrapMap(*static_cast<const OrvVariantMap *>(result.data()), transport, OrvString());
    const OrvMetaType listType{int(OrvMetaType::VariantList)};
    if (result.isValid() && OrvMetaType::canConvert(type, listType)) {
        OrvVariant copy = result;
        const OrvVariantList list = copy.convert(listType) ? *static_cast<const OrvVariantList *>(copy.data())
                                                           : result.toList();
        return wrapList(list, transport, OrvString());
    }
    const OrvMetaType mapType{int(OrvMetaType::VariantMap)};
    if (result.isValid() && OrvMetaType::canConvert(type, mapType)) {
        OrvVariant copy = result;
        const OrvVariantMap map = copy.convert(mapType) ? *static_cast<const OrvVariantMap *>(copy.data())
                                                        : result.toMap();
        return wrapMap(map, transport, OrvString());
    }
    OrvVariant json = result;
    if (json.convert(OrvMetaType(int(OrvMetaType::JsonValue))))
        return *static_cast<const OrvJsonValue *>(json.data());
    return OrvJsonValue::fromVariant(result);
}

OrvJsonArray OrvMetaObjectPublisher::wrapList(const OrvVariantList &list, OrvParlonAbstractTransport *transport,
                                              const OrvString &parentObjectId)
{
    OrvJsonArray array;
    for (const OrvVariant &element : list)
        array.append(wrapResult(element, transport, parentObjectId));
    return array;
}

OrvJsonObject OrvMetaObjectPublisher::wrapMap(const OrvVariantMap &map, OrvParlonAbstractTransport *transport,
                                              const OrvString &parentObjectId)
{
    OrvJsonObject object;
    for (const auto &[key, value] : map)
        object.insert(key, wrapResult(value, transport, parentObjectId));
    return object;
}

void OrvMetaObjectPublisher::deleteWrappedObject(OrvObject *object) const
{
    bool wrapped = false;
    OrvParlon::ClientDeletion allowed = OrvParlon::DeleteAnyWrapped;
    {
        std::lock_guard lock(tableMutex);
        OrvString id;
        if (auto it = idsByObject.find(object); it != idsByObject.end())
            id = it->second;
        wrapped = wrappedById.count(id) > 0;
        allowed = clientDeletion;
    }
    // An object with a parent is owned by it (a member, a factory's child).
    const bool deletable = wrapped
                           && (allowed == OrvParlon::DeleteAnyWrapped
                               || (allowed == OrvParlon::DeleteParentlessWrapped && !object->parent()));
    if (deletable) {
        object->deleteLater();
        return;
    }
    orvWarning() << W::notDeletingNonWrapped << static_cast<const OrvObject *>(object);
}
