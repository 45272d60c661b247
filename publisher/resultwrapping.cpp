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

} // namespace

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

OrvJsonValue OrvMetaObjectPublisher::wrapResult(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                                                const OrvString &parentObjectId)
{
    // The caller holds a living transport: watched from here on, it is
    // known gone if host code run below destroys it.
    watchTransport(transport);
    return wrapWatched(result, transport, parentObjectId);
}

OrvJsonValue OrvMetaObjectPublisher::wrapWatched(const OrvVariant &result, OrvParlonAbstractTransport *transport,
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
        // A record is reserved under the lock, filled (described) without
        // it, and published under the lock: a wrapping on another thread in
        // between finds the record, never an id alone.
        const std::thread::id self = std::this_thread::get_id();
        OrvString id;
        bool describe = false;
        bool isNew = false;
        {
            OrvMutexLocker lock(gate->mutex);
            // Destroyed by host code up the call chain: nothing reaches it.
            if (transport && !watchedTransports.count(transport))
                return OrvJsonValue();
            if (auto it = idsByObject.find(object); it != idsByObject.end())
                id = it->second;
            if (id.isEmpty()) {
                id = OrvUuid::createUuid().toString(OrvUuid::WithBraces);
                idsByObject[object] = id;
                WrappedObjectInfo &record = wrappedById[id];
                record.object = object;
                record.describingThreads.push_back(self);
                for (OrvParlonAbstractTransport *t : recipientsLocked(transport, parentObjectId))
                    addTransportLocked(record, id, t);
                describe = isNew = true;
            } else if (auto it = wrappedById.find(id); it != wrappedById.end()) {
                WrappedObjectInfo &record = it->second;
                const auto &describing = record.describingThreads;
                if (std::find(describing.begin(), describing.end(), self) == describing.end()) {
                    if (transport) {
                        addTransportLocked(record, id, transport);
                    } else if (!record.published) {
                        for (OrvParlonAbstractTransport *t : recipientsLocked(transport, parentObjectId))
                            addTransportLocked(record, id, t);
                    }
                    record.describingThreads.push_back(self);
                    describe = true;
                }
            }
        }
        OrvJsonObject description;
        if (describe) {
            // Left also when host code throws: a new record that was never
            // described is forgotten, as if the object had not been met.
            struct Unwinding
            {
                OrvMetaObjectPublisher &publisher;
                const OrvString &id;
                OrvObject *object;
                bool isNew;
                bool armed = true;
                ~Unwinding()
                {
                    if (armed)
                        publisher.finishWrapping(id, object, isNew, false);
                }
            } unwinding{*this, id, object, isNew};
            description = describeObject(object, transport, OrvJsonObject());
            unwinding.armed = false;
            const bool track = finishWrapping(id, object, isNew, true);
            if (track)
                initializePropertyUpdates(object, description);
        }
        OrvJsonObject reference;
        reference.insert(keys.objectMarker, true);
        reference.insert(keys.id, id);
        if (!description.isEmpty())
            reference.insert(keys.data, description);
        return reference;
    }

    const OrvMetaType type = result.metaType();
    // A standard type or a described struct goes as its value in the
    // framework's own types, so the objects inside it are published too.
    if (const OrvValueShape *shape = type.shape()) {
        if (shape->toJson) {
            OrvJsonValue json;
            shape->toJson(result.data(), json);
            return json;
        }
        OrvVariant wire;
        shape->toWire(result.data(), wire);
        return wrapResult(wire, transport, parentObjectId);
    }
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
        return wrapWatched(value.toVariant(), transport, parentObjectId);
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
        return wrapListWatched(*static_cast<const OrvVariantList *>(result.data()), transport, OrvString());
    if (type.id() == OrvMetaType::VariantMap)
        return wrapMapWatched(*static_cast<const OrvVariantMap *>(result.data()), transport, OrvString());
    const OrvMetaType listType{int(OrvMetaType::VariantList)};
    if (result.isValid() && OrvMetaType::canConvert(type, listType)) {
        OrvVariant copy = result;
        const OrvVariantList list = copy.convert(listType) ? *static_cast<const OrvVariantList *>(copy.data())
                                                           : result.toList();
        return wrapListWatched(list, transport, OrvString());
    }
    const OrvMetaType mapType{int(OrvMetaType::VariantMap)};
    if (result.isValid() && OrvMetaType::canConvert(type, mapType)) {
        OrvVariant copy = result;
        const OrvVariantMap map = copy.convert(mapType) ? *static_cast<const OrvVariantMap *>(copy.data())
                                                        : result.toMap();
        return wrapMapWatched(map, transport, OrvString());
    }
    OrvVariant json = result;
    if (json.convert(OrvMetaType(int(OrvMetaType::JsonValue))))
        return *static_cast<const OrvJsonValue *>(json.data());
    return OrvJsonValue::fromVariant(result);
}

OrvList<OrvParlonAbstractTransport *> OrvMetaObjectPublisher::recipientsLocked(OrvParlonAbstractTransport *transport,
                                                                               const OrvString &parentObjectId) const
{
    if (transport)
        return {transport};
    // A value without transport goes to the clients of its owner, or to every client.
    auto parent = wrappedById.find(parentObjectId);
    if (parent != wrappedById.end() && !parent->second.transports.empty())
        return parent->second.transports;
    return connectedTransportsLocked();
}

void OrvMetaObjectPublisher::addTransportLocked(WrappedObjectInfo &record, const OrvString &id,
                                                OrvParlonAbstractTransport *transport)
{
    if (std::find(record.transports.begin(), record.transports.end(), transport) != record.transports.end())
        return;
    record.transports.push_back(transport);
    wrappedIdsByTransport.emplace(transport, id);
}

bool OrvMetaObjectPublisher::finishWrapping(const OrvString &id, const OrvObject *object, bool isNew, bool described)
{
    OrvMutexLocker lock(gate->mutex);
    auto it = wrappedById.find(id);
    // Forgotten meanwhile (its last client went): nothing to publish.
    if (it == wrappedById.end() || it->second.object != object)
        return false;
    auto &describing = it->second.describingThreads;
    if (auto pos = std::find(describing.begin(), describing.end(), std::this_thread::get_id()); pos != describing.end())
        describing.erase(pos);
    if (!isNew)
        return false;
    if (!described) {
        forgetWrappedLocked(id, object);
        if (auto known = idsByObject.find(object); known != idsByObject.end() && known->second == id)
            idsByObject.erase(known);
        return false;
    }
    it->second.published = true;
    return true;
}

OrvJsonArray OrvMetaObjectPublisher::wrapList(const OrvVariantList &list, OrvParlonAbstractTransport *transport,
                                              const OrvString &parentObjectId)
{
    watchTransport(transport);
    return wrapListWatched(list, transport, parentObjectId);
}

OrvJsonObject OrvMetaObjectPublisher::wrapMap(const OrvVariantMap &map, OrvParlonAbstractTransport *transport,
                                              const OrvString &parentObjectId)
{
    watchTransport(transport);
    return wrapMapWatched(map, transport, parentObjectId);
}

OrvJsonArray OrvMetaObjectPublisher::wrapListWatched(const OrvVariantList &list, OrvParlonAbstractTransport *transport,
                                                     const OrvString &parentObjectId)
{
    OrvJsonArray array;
    for (const OrvVariant &element : list)
        array.append(wrapWatched(element, transport, parentObjectId));
    return array;
}

OrvJsonObject OrvMetaObjectPublisher::wrapMapWatched(const OrvVariantMap &map, OrvParlonAbstractTransport *transport,
                                                     const OrvString &parentObjectId)
{
    OrvJsonObject object;
    for (const auto &[key, value] : map)
        object.insert(key, wrapWatched(value, transport, parentObjectId));
    return object;
}

bool OrvMetaObjectPublisher::deleteWrappedObject(OrvObject *object) const
{
    bool wrapped = false;
    OrvParlon::ClientDeletion allowed = OrvParlon::DeleteAnyWrapped;
    {
        OrvMutexLocker lock(gate->mutex);
        OrvString id;
        if (auto it = idsByObject.find(object); it != idsByObject.end())
            id = it->second;
        wrapped = wrappedById.count(id) > 0;
        allowed = deletionAllowed;
    }
    // An object with a parent is owned by it (a member, a factory's child).
    const bool deletable = wrapped
                           && (allowed == OrvParlon::DeleteAnyWrapped
                               || (allowed == OrvParlon::DeleteParentlessWrapped && !object->parent()));
    if (deletable) {
        object->deleteLater();
        return true;
    }
    orvWarning() << W::notDeletingNonWrapped << static_cast<const OrvObject *>(object);
    return false;
}
