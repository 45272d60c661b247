// The publisher's core: construction, settings, registration, client
// initialisation, broadcasting and the message dispatcher.
#include "publisher/orvmetaobjectpublisher.h"

#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "channel/orvparlonabstracttransport.h"
#include "platform/future/orvfuture.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublisherasync_p.h"

#include <algorithm>

using namespace OrvParlonProtocol;
namespace W = OrvParlonWarnings;

ORV_REFLECT(OrvMetaObjectPublisher)
    .signal<&OrvMetaObjectPublisher::blockUpdatesChanged>("blockUpdatesChanged", {"block"})
    .slot<&OrvMetaObjectPublisher::handleMessage>("handleMessage", {"message", "transport"})
    .property<&OrvMetaObjectPublisher::propertyUpdateInterval, &OrvMetaObjectPublisher::setPropertyUpdateInterval>(
        "propertyUpdateIntervalTime");

void OrvMetaObjectPublisher::blockUpdatesChanged(bool block)
{
    orvEmit(this, &OrvMetaObjectPublisher::blockUpdatesChanged, block);
}

OrvMetaObjectPublisher::OrvMetaObjectPublisher(OrvParlon *channel) : OrvObject(channel), channel(channel)
{
    blockUpdatesWatcher = blockUpdatesProperty.addNotifier([this] { onBlockUpdatesChanged(); });
    intervalWatcher = propertyUpdateIntervalProperty.addNotifier([this] { startPropertyUpdateTimer(true); });
}

OrvMetaObjectPublisher::~OrvMetaObjectPublisher()
{
    std::lock_guard lock(tableMutex);
    updateTimer.stop();
    // Observers first: they refer to objects and to this publisher.
    bindableObservers.clear();
    signalHandlersByThread.clear();
}

// ---------------------------------------------------------------------------
// Settings

bool OrvMetaObjectPublisher::blockUpdates() const { return blockUpdatesProperty.value(); }
void OrvMetaObjectPublisher::setBlockUpdates(bool block) { blockUpdatesProperty.setValue(block); }
OrvBindable<bool> OrvMetaObjectPublisher::bindableBlockUpdates() { return OrvBindable<bool>(&blockUpdatesProperty); }
int OrvMetaObjectPublisher::propertyUpdateInterval() const { return propertyUpdateIntervalProperty.value(); }
void OrvMetaObjectPublisher::setPropertyUpdateInterval(int interval) { propertyUpdateIntervalProperty.setValue(interval); }
OrvBindable<int> OrvMetaObjectPublisher::bindablePropertyUpdateInterval()
{
    return OrvBindable<int>(&propertyUpdateIntervalProperty);
}

const OrvList<OrvParlonAbstractTransport *> &OrvMetaObjectPublisher::connectedTransports() const
{
    static const OrvList<OrvParlonAbstractTransport *> none;
    if (!channel)
        return none;
    return OrvParlonPrivate::get(static_cast<const OrvParlon *>(channel))->transports;
}

// ---------------------------------------------------------------------------
// Registration and clients

void OrvMetaObjectPublisher::registerObject(const OrvString &id, OrvObject *object)
{
    if (!object) {
        // A null entry would be described and broadcast to every client later.
        orvWarning() << W::nullObjectRegistration << id;
        return;
    }
    std::lock_guard lock(tableMutex);
    objectsById[id] = object;
    idsByObject[object] = id;
    if (updatesInitialized) {
        if (!connectedTransports().empty())
            orvWarning() << W::registeredAfterInit;
        initializePropertyUpdates(object, classInfoForObject(object, nullptr));
    } else {
        // Watched for destruction from now on, so an object destroyed before
        // the first client leaves no dangling entry behind.
        signalHandlerFor(object).connectInternally(object, OrvParlonInternal::destroyedSignalIndex);
    }
}

OrvJsonObject OrvMetaObjectPublisher::initializeClient(OrvParlonAbstractTransport *transport)
{
    std::lock_guard lock(tableMutex);
    OrvJsonObject objectInfos;
    // A copy: describing objects may publish others, but never registers any.
    const auto registered = objectsById;
    for (const auto &[id, object] : registered) {
        const OrvJsonObject info = classInfoForObject(object, transport);
        if (!updatesInitialized)
            initializePropertyUpdates(object, info);
        objectInfos.insert(id, info);
    }
    updatesInitialized = true;
    return objectInfos;
}

void OrvMetaObjectPublisher::broadcastMessage(const OrvJsonObject &message) const
{
    // A copy: a transport may disconnect itself while being sent to.
    const OrvList<OrvParlonAbstractTransport *> transports = connectedTransports();
    for (OrvParlonAbstractTransport *transport : transports)
        transport->sendMessage(message);
}

OrvJsonObject OrvMetaObjectPublisher::createResponse(const OrvJsonValue &id, const OrvJsonValue &data)
{
    OrvJsonObject response;
    response.insert(keys.type, OrvJsonValue(int(TypeResponse)));
    response.insert(keys.id, id);
    response.insert(keys.data, data);
    return response;
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

OrvTextStream &debugOut()
{
    // Made by the first debug message; lives until the process ends.
    static OrvTextStream *stream = new OrvTextStream(OrvTextStream::StandardOutput);
    return *stream;
}

// A client's message quoted in a warning: cut, so that a deep one cannot
// flood the log (indentation grows with depth).
std::string indentedJson(const OrvJsonObject &message)
{
    return OrvJsonDocument::serialize(message, OrvJsonDocument::Indented, orvClientInputLimit);
}

} // namespace

void OrvMetaObjectPublisher::handleMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport)
{
    // An invoked method may destroy the channel and with it this publisher.
    const std::shared_ptr<std::recursive_mutex> mutex = tableMutexStorage;
    std::lock_guard lock(*mutex);
    const OrvList<OrvParlonAbstractTransport *> &transports = connectedTransports();
    if (std::find(transports.begin(), transports.end(), transport) == transports.end()) {
        orvWarning() << W::unknownTransport << static_cast<const OrvObject *>(transport);
        return;
    }
    if (!message.contains(keys.type)) {
        orvWarning(W::missingType, indentedJson(message).c_str());
        return;
    }
    int type = message.value(keys.type).toInt(-1);
    if (type < TypeSignal || type > TypeResponse)
        type = TypeInvalid;

    switch (type) {
    case TypeIdle:
        setClientIsIdle(true, transport);
        return;
    case TypeInit:
        if (!message.contains(keys.id)) {
            orvWarning(W::missingId, indentedJson(message).c_str());
            return;
        }
        transport->sendMessage(createResponse(message.value(keys.id), initializeClient(transport)));
        return;
    case TypeDebug:
        // Escaped: a line break in the text must not start a line of its own.
        debugOut() << W::debugPrefix << orvEscapedText(message.value(keys.data).toString().utf8View()) << orvEndl;
        return;
    default:
        break;
    }

    if (!message.contains(keys.object))
        return;
    const OrvJsonValue objectMember = message.value(keys.object);
    const OrvString objectId = objectMember.toString();
    OrvObject *object = nullptr;
    // Any other JSON type reads as the empty id but names no object, not
    // even one registered under "".
    if (objectMember.isString()) {
        if (auto it = objectsById.find(objectId); it != objectsById.end() && it->second)
            object = it->second;
        else if (auto wit = wrappedById.find(objectId); wit != wrappedById.end())
            object = wit->second.object;
    }
    if (!object) {
        orvWarning() << W::unknownObject << orvClientInput(objectId);
        return;
    }

    const OrvParlonPrivate::HandlingScope handling(channel, transport);
    switch (type) {
    case TypeInvokeMethod: {
        if (!message.contains(keys.id)) {
            orvWarning(W::missingId, indentedJson(message).c_str());
            return;
        }
        // The invoked method may destroy either; the weak references tell.
        const OrvPointer<OrvMetaObjectPublisher> publisher(this);
        const OrvPointer<OrvParlonAbstractTransport> requester(transport);
        const OrvJsonValue method = message.value(keys.method);
        const OrvJsonArray args = message.value(keys.args).toArray();
        const OrvVariant result = method.isString()
                                      ? invokeMethod(object, method.toString().toUtf8(), args)
                                      : invokeMethod(object, method.toInt(-1), args);
        const SendResponse sendResponse{publisher, requester, message.value(keys.id)};
        if (OrvMetaType::canConvert(result.metaType(), futureVoidMetaType()))
            attachFutureResponse(result, publisher, sendResponse);
        else
            sendResponse(result);
        return;
    }
    case TypeConnectToSignal:
        signalHandlerFor(object).connectTo(object, message.value(keys.signal).toInt(-1));
        return;
    case TypeDisconnectFromSignal:
        signalHandlerFor(object).disconnectFrom(object, message.value(keys.signal).toInt(-1));
        return;
    case TypeSetProperty:
        setProperty(object, message.value(keys.property).toInt(-1), message.value(keys.value));
        return;
    default:
        // Signal, property update, response and invalid types: nothing more.
        return;
    }
}
