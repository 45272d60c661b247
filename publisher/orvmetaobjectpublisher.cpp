// The publisher's core: construction, settings, registration, client
// initialisation, broadcasting and the message dispatcher.
#include "publisher/orvmetaobjectpublisher.h"

#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "channel/orvparlonabstracttransport.h"
#include "platform/future/orvfuture.h"
#include "platform/json/orvjsoncompactwriter.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher_p.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvparlonsession_p.h"
#include "publisher/orvpublisherasync_p.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

using namespace OrvParlonProtocol;
namespace W = OrvParlonWarnings;

namespace {

// The registrations sorted by id, byte by byte. Sorted by the first eight
// bytes of each id as one number, the full ids compared only where those
// are equal: a sort of the ids themselves would read two of them, somewhere
// in memory, at every comparison.
template<class Registry>
OrvList<std::pair<OrvString, OrvObject *>> sortedById(const Registry &objects)
{
    struct Keyed
    {
        std::uint64_t prefix; // big-endian, padded with zeros: ordered as the bytes are
        const typename Registry::value_type *entry;
    };
    OrvList<Keyed> keyed;
    keyed.reserve(objects.size());
    for (const auto &entry : objects) {
        const std::string_view id = entry.first.utf8View();
        std::uint64_t prefix = 0;
        for (size_t i = 0; i < 8; ++i)
            prefix = (prefix << 8) | (i < id.size() ? std::uint8_t(id[i]) : 0);
        keyed.push_back({prefix, &entry});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return a.entry->first.utf8View() < b.entry->first.utf8View();
    });
    OrvList<std::pair<OrvString, OrvObject *>> sorted;
    sorted.reserve(keyed.size());
    for (const Keyed &k : keyed)
        sorted.emplace_back(k.entry->first, k.entry->second);
    return sorted;
}

} // namespace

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
    gate->close();
    OrvMutexLocker lock(gate->mutex);
    updateTimer.stop();
    OrvHash<const OrvObject *, Observers> observers;
    for (auto &[object, record] : bindableObservers)
        observers[object].push_back(std::move(record.observer));
    bindableObservers.clear();
    for (auto &[object, list] : observers)
        releaseObservers(object, std::move(list));
    signalHandlersByThread.clear();
}

// ---------------------------------------------------------------------------
// Settings

bool OrvMetaObjectPublisher::blockUpdates() const { return blockUpdatesProperty.value(); }
void OrvMetaObjectPublisher::setBlockUpdates(bool block) { blockUpdatesProperty.setValue(block); }
OrvBindable<bool> OrvMetaObjectPublisher::bindableBlockUpdates() { return OrvBindable<bool>(&blockUpdatesProperty); }
int OrvMetaObjectPublisher::propertyUpdateInterval() const { return propertyUpdateIntervalProperty.value(); }
void OrvMetaObjectPublisher::setPropertyUpdateInterval(int interval)
{
    propertyUpdateIntervalProperty.setValue(interval);
}
OrvBindable<int> OrvMetaObjectPublisher::bindablePropertyUpdateInterval()
{
    return OrvBindable<int>(&propertyUpdateIntervalProperty);
}

// ---------------------------------------------------------------------------
// Transports

OrvList<OrvParlonAbstractTransport *> OrvMetaObjectPublisher::connectedTransports() const
{
    OrvMutexLocker lock(gate->mutex);
    return connectedTransportsLocked();
}

OrvList<OrvParlonAbstractTransport *> OrvMetaObjectPublisher::connectedTransportsLocked() const
{
    OrvList<OrvParlonAbstractTransport *> living;
    // A transport destroyed in another thread stays listed until its notice
    // reaches the channel's thread; it is skipped meanwhile.
    for (OrvParlonAbstractTransport *transport : listedTransports) {
        if (liveTransportLocked(transport))
            living.push_back(transport);
    }
    return living;
}

std::shared_ptr<const OrvMetaObjectPublisher::Recipients> OrvMetaObjectPublisher::connectedRecipientsLocked() const
{
    if (!recipientsMade) {
        auto made = std::make_shared<Recipients>();
        made->reserve(listedTransports.size());
        for (OrvParlonAbstractTransport *transport : listedTransports) {
            if (OrvPointer<OrvParlonAbstractTransport> pointer = liveTransportLocked(transport))
                made->push_back(std::move(pointer));
        }
        recipientsMade = std::move(made);
    }
    return recipientsMade;
}

bool OrvMetaObjectPublisher::anyConnectedLocked() const
{
    const Recipients &recipients = *connectedRecipientsLocked();
    return std::any_of(recipients.begin(), recipients.end(), [](const auto &transport) { return bool(transport); });
}

void OrvMetaObjectPublisher::watchTransport(OrvParlonAbstractTransport *transport)
{
    if (!transport)
        return;
    OrvMutexLocker lock(gate->mutex);
    watchTransportLocked(transport);
}

void OrvMetaObjectPublisher::watchTransportLocked(OrvParlonAbstractTransport *transport)
{
    WatchedTransport &watched = watchedTransports[transport];
    if (watched.pointer)
        return;
    watched.pointer = transport;
    transportsChangedLocked();
    // Direct: the records must forget the transport before its address can be reused.
    watched.watch = OrvObject::connect(
        transport, &OrvObject::destroyed, &transportWatcher,
        [gate = gate, transport] {
            const Gate::Entry entry(*gate);
            if (OrvMetaObjectPublisher *publisher = entry.receiver())
                publisher->transportDestroyed(transport);
        },
        Orv::DirectConnection);
}

OrvPointer<OrvParlonAbstractTransport> OrvMetaObjectPublisher::liveTransport(
    OrvParlonAbstractTransport *transport) const
{
    OrvMutexLocker lock(gate->mutex);
    return liveTransportLocked(transport);
}

OrvPointer<OrvParlonAbstractTransport> OrvMetaObjectPublisher::liveTransportLocked(
    OrvParlonAbstractTransport *transport) const
{
    auto it = watchedTransports.find(transport);
    return it == watchedTransports.end() ? OrvPointer<OrvParlonAbstractTransport>() : it->second.pointer;
}

OrvMetaObjectPublisher::Recipients OrvMetaObjectPublisher::liveTransportsLocked(
    const OrvList<OrvParlonAbstractTransport *> &transports) const
{
    Recipients living;
    living.reserve(transports.size());
    for (OrvParlonAbstractTransport *transport : transports) {
        if (OrvPointer<OrvParlonAbstractTransport> pointer = liveTransportLocked(transport))
            living.push_back(std::move(pointer));
    }
    return living;
}

void OrvMetaObjectPublisher::transportDestroyed(OrvParlonAbstractTransport *transport)
{
    OrvMutexLocker lock(gate->mutex);
    watchedTransports.erase(transport);
    transportsChangedLocked();
    // A connected transport is removed by the channel, when its notice
    // arrives; one that was disconnected first may still be named in records.
    if (!listedSet.count(transport))
        transportRemovedLocked(transport);
}

bool OrvMetaObjectPublisher::connectTransport(OrvParlonAbstractTransport *transport)
{
    OrvMutexLocker lock(gate->mutex);
    if (listedSet.count(transport)) {
        if (liveTransportLocked(transport))
            return false;
        // A transport destroyed in another thread whose notice is still
        // queued; this one is new at its address.
        unlistLocked(transport);
        transportRemovedLocked(transport);
    }
    listedTransports.push_back(transport);
    listedSet.insert(transport);
    watchTransportLocked(transport);
    transportsChangedLocked();
    return true;
}

void OrvMetaObjectPublisher::unlistLocked(OrvParlonAbstractTransport *transport)
{
    listedSet.erase(transport);
    listedTransports.erase(std::find(listedTransports.begin(), listedTransports.end(), transport));
    transportsChangedLocked();
}

bool OrvMetaObjectPublisher::disconnectTransport(OrvParlonAbstractTransport *transport)
{
    OrvMutexLocker lock(gate->mutex);
    if (!listedSet.count(transport))
        return false;
    unlistLocked(transport);
    transportRemovedLocked(transport);
    return true;
}

bool OrvMetaObjectPublisher::isListed(OrvParlonAbstractTransport *transport) const
{
    OrvMutexLocker lock(gate->mutex);
    return listedSet.count(transport) > 0;
}

void OrvMetaObjectPublisher::listedTransportDestroyed(OrvObject *object)
{
    OrvMutexLocker lock(gate->mutex);
    // Found by its address: the object is gone.
    auto it = listedSet.find(object);
    if (it == listedSet.end())
        return;
    auto listed = std::find(listedTransports.begin(), listedTransports.end(), *it);
    OrvParlonAbstractTransport *transport = *listed;
    // Queued from another thread, the notice may come after a new transport
    // took the address and was connected: that one stays.
    if (liveTransportLocked(transport))
        return;
    unlistLocked(transport);
    transportRemovedLocked(transport);
}

OrvHash<OrvString, OrvObject *> OrvMetaObjectPublisher::registeredObjects() const
{
    OrvMutexLocker lock(gate->mutex);
    return OrvHash<OrvString, OrvObject *>(objectsById.begin(), objectsById.end());
}

OrvParlon::ClientDeletion OrvMetaObjectPublisher::clientDeletion() const
{
    OrvMutexLocker lock(gate->mutex);
    return deletionAllowed;
}

void OrvMetaObjectPublisher::setClientDeletion(OrvParlon::ClientDeletion deletion)
{
    OrvMutexLocker lock(gate->mutex);
    deletionAllowed = deletion;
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
    if (!thread()->isCurrentThread()) {
        orvWarning() << W::foreignThreadRegistration << id;
        return;
    }
    bool describe = false;
    {
        OrvMutexLocker lock(gate->mutex);
        objectsById[id] = object;
        registryChanges.fetch_add(1, std::memory_order_release);
        if (auto it = idsByObject.find(object); it != idsByObject.end() && it->second != id) {
            objectsWithSeveralIds.insert(object);
            if (wrappedById.count(it->second))
                wrappedIdsOfRegistered[object] = it->second;
        }
        idsByObject[object] = id;
        describe = updatesInitialized;
        if (!describe) {
            // Watched for destruction from now on, so an object destroyed before
            // the first client leaves no dangling entry behind.
            signalHandlerForLocked(object).connectInternally(object, OrvParlonInternal::destroyedSignalIndex);
        }
    }
    if (describe) {
        if (!connectedTransports().empty())
            orvWarning() << W::registeredAfterInit;
        initializePropertyUpdates(object, classInfoForObject(object, nullptr));
    }
}

OrvMetaObjectPublisher::InitSnapshot OrvMetaObjectPublisher::initSnapshot()
{
    using Registrations = OrvList<std::pair<OrvString, OrvObject *>>;
    OrvMutexLocker lock(gate->mutex);
    const std::uint64_t changes = registryChanges.load(std::memory_order_relaxed);
    if (!sortedRegistry || sortedRegistryAt != changes) {
        // Described in key order: the answer is then filled by appending,
        // and written and freed in the order it was allocated.
        sortedRegistry = std::make_shared<Registrations>(sortedById(objectsById));
        sortedRegistryAt = changes;
    }
    // The first init tracks every registered object: room at once, not a rehash per doubling.
    if (!updatesInitialized)
        notifySignalProperties.reserve(notifySignalProperties.size() + sortedRegistry->size());
    return {sortedRegistry, changes, updatesInitialized};
}

bool OrvMetaObjectPublisher::stillRegistered(const InitSnapshot &snapshot, const OrvString &id, const OrvObject *object)
{
    // Only a change of the table can have taken it out.
    if (registryChanges.load(std::memory_order_acquire) == snapshot.changes)
        return true;
    OrvMutexLocker lock(gate->mutex);
    const auto it = objectsById.find(id);
    return it != objectsById.end() && it->second == object;
}

void OrvMetaObjectPublisher::initDone()
{
    OrvMutexLocker lock(gate->mutex);
    updatesInitialized = true;
}

OrvJsonObject OrvMetaObjectPublisher::initializeClient(OrvParlonAbstractTransport *transport)
{
    // Known gone from here on if a getter destroys it.
    watchTransport(transport);
    const InitSnapshot snapshot = initSnapshot();
    OrvList<std::pair<const OrvMetaObject *, OrvJsonObject>> previous;
    {
        OrvMutexLocker lock(gate->mutex);
        previous = std::move(lastInitDescriptions);
        lastInitDescriptions.clear();
    }
    // Descriptions read properties: host code, run without the lock.
    OrvJsonObject objectInfos;
    objectInfos.reserve(orvsizetype(snapshot.registered->size()));
    OrvList<std::pair<const OrvMetaObject *, OrvJsonObject>> described;
    described.reserve(snapshot.registered->size());
    std::size_t nextReusable = 0;
    for (const auto &[id, object] : *snapshot.registered) {
        if (!stillRegistered(snapshot, id, object))
            continue;
        // The blocks of the descriptions to fill next are asked for early,
        // a level deeper for the nearer one.
        if (nextReusable + 2 < previous.size())
            previous[nextReusable + 2].second.prefetch();
        if (nextReusable + 1 < previous.size()) {
            const OrvJsonObject &coming = previous[nextReusable + 1].second;
            if (auto it = coming.find(keys.properties); it != coming.end())
                it->value.prefetch();
        }
        // The same registrations give the same classes in the same order.
        const OrvMetaObject *metaObject = object->metaObject();
        OrvJsonObject reusable;
        if (nextReusable < previous.size() && previous[nextReusable].first == metaObject)
            reusable = std::move(previous[nextReusable++].second);
        const OrvJsonObject info = describeObject(object, transport, std::move(reusable));
        if (!snapshot.initialized)
            trackProperties(object, classDescription(metaObject));
        // Appended in key order, the order in which the object keeps them.
        objectInfos.insert(id, info);
        described.emplace_back(metaObject, info);
    }
    initDone();
    OrvMutexLocker lock(gate->mutex);
    lastInitDescriptions = std::move(described);
    return objectInfos;
}

OrvByteArray OrvMetaObjectPublisher::initResponseText(const OrvJsonValue &id, OrvParlonAbstractTransport *transport,
                                                      const OrvJsonObject &grantedExtensions)
{
    watchTransport(transport);
    const InitSnapshot snapshot = initSnapshot();
    OrvJsonCompactWriter text;
    // Room for the last init's text and some growth: a text that outgrows
    // its room moves to memory twice as large.
    const std::size_t lastSize = lastInitTextSize.load(std::memory_order_relaxed);
    text.reserve(lastSize + lastSize / 16 + 256);
    // The members of a response in their order, the data written where it stands.
    text.beginObject();
    OrvJsonObject members = createResponse(id, OrvJsonObject());
    if (!grantedExtensions.isEmpty())
        members.insert(keys.extensions, grantedExtensions);
    for (const auto &[key, value] : members) {
        if (key != keys.data) {
            text.member(key.utf8View(), value);
            continue;
        }
        text.key(key.utf8View());
        text.beginObject();
        // Registered objects come in runs of one class: its description is
        // looked up (under its lock) once per run.
        const OrvMetaObject *lastClass = nullptr;
        const ClassDescription *shared = nullptr;
        // Without a last init to go by, the first description tells how much
        // room the rest will need, so that the text is not moved while it grows.
        bool roomMade = lastSize != 0;
        std::size_t left = snapshot.registered->size();
        // Descriptions read properties: host code, run without the lock.
        for (const auto &[objectId, object] : *snapshot.registered) {
            --left;
            if (!stillRegistered(snapshot, objectId, object))
                continue;
            const std::size_t before = text.size();
            text.key(objectId.utf8View());
            if (const OrvMetaObject *metaObject = object->metaObject(); metaObject != lastClass) {
                shared = &classDescription(metaObject);
                lastClass = metaObject;
            }
            writeDescription(*shared, object, transport, text);
            if (!roomMade) {
                roomMade = true;
                const std::size_t each = text.size() - before + 1;
                text.reserve(text.size() + left * (each + each / 8) + 256);
            }
            // Tracking is set up once, after the first description, as its class's description says.
            if (!snapshot.initialized)
                trackProperties(object, *shared);
        }
        text.endObject();
    }
    text.endObject();
    initDone();
    lastInitTextSize.store(text.size(), std::memory_order_relaxed);
    return text.take();
}

void OrvMetaObjectPublisher::broadcastMessage(const OrvJsonObject &message) const
{
    // Held: a transport may disconnect itself while being sent to.
    std::shared_ptr<const Recipients> recipients;
    {
        OrvMutexLocker lock(gate->mutex);
        recipients = connectedRecipientsLocked();
    }
    sendTo(*recipients, message);
}

OrvJsonObject OrvMetaObjectPublisher::createResponse(const OrvJsonValue &id, const OrvJsonValue &data)
{
    // In key order, so that each member is appended.
    OrvJsonObject response;
    response.insert(keys.data, data);
    response.insert(keys.id, id);
    response.insert(keys.type, OrvJsonValue(int(TypeResponse)));
    return response;
}

OrvJsonObject OrvMetaObjectPublisher::createErrorResponse(const OrvJsonValue &id, const CallFailure &failure)
{
    OrvJsonObject error;
    error.insert(keys.message, OrvString(failure.message));
    error.insert(keys.reason, OrvString(failure.reason ? failure.reason : OrvParlonErrors::callFailed));
    OrvJsonObject response;
    response.insert(keys.data, OrvJsonValue(OrvJsonValue::Null));
    response.insert(keys.error, error);
    response.insert(keys.id, id);
    response.insert(keys.type, OrvJsonValue(int(TypeResponse)));
    return response;
}

OrvMetaObjectPublisher::ClientExtensions OrvMetaObjectPublisher::clientExtensions(
    OrvParlonAbstractTransport *transport) const
{
    OrvMutexLocker lock(gate->mutex);
    const auto it = clientStates.find(transport);
    return it == clientStates.end() ? ClientExtensions() : it->second.extensions;
}

// The one place that reads what an init request asks for beyond the plain
// protocol; a client that asks for nothing gets exactly the plain messages.
OrvMetaObjectPublisher::InitGrant OrvMetaObjectPublisher::grantExtensions(const OrvJsonObject &initRequest,
                                                                          OrvParlonAbstractTransport *transport)
{
    // "extensions": { "errors": true, "readAfterCall": true,
    //                 "resume": true | { "token": T, "received": N, "resendFrom": K } }
    const OrvJsonObject asked = initRequest.value(keys.extensions).toObject();
    InitGrant grant;
    grant.client = transport;
    ClientExtensions extensions;
    if (asked.value(keys.errors).toBool(false)) {
        extensions.errors = true;
        grant.granted.insert(keys.errors, OrvJsonValue(true));
    }
    if (asked.value(keys.readAfterCall).toBool(false)) {
        extensions.readAfterCall = true;
        grant.granted.insert(keys.readAfterCall, OrvJsonValue(true));
    }

    const OrvJsonValue resume = asked.value(keys.resume);
    if (sessionGraceMs > 0 && (resume.toBool(false) || resume.isObject())) {
        OrvParlonSession *session = orvobject_cast<OrvParlonSession *>(transport);
        OrvJsonObject sessionGrant;
        if (!session && resume.isObject()) {
            // A client back after a drop: the session goes on if it still has what the client lacks.
            const OrvJsonObject presented = resume.toObject();
            const std::int64_t received = std::int64_t(presented.value(keys.received).toDouble(-1));
            const std::int64_t resendFrom = std::int64_t(presented.value(keys.resendFrom).toDouble(1));
            OrvParlonSession *found = sessionFor(presented.value(keys.token).toString());
            if (found && found->canResume(received, resendFrom)) {
                channel->disconnectFrom(transport);
                session = found;
                grant.resumed = found;
                grant.received = received;
                sessionGrant.insert(keys.resumed, OrvJsonValue(true));
                sessionGrant.insert(keys.received, OrvJsonValue(double(found->receivedFromClient())));
            }
        }
        if (!session)
            session = startSession(transport);
        sessionGrant.insert(keys.token, session->token());
        sessionGrant.insert(keys.grace, OrvJsonValue(session->gracePeriod()));
        grant.granted.insert(keys.resume, sessionGrant);
        grant.client = session;
    }

    OrvMutexLocker lock(gate->mutex);
    // Each init asks anew; a plain client that was never queued for keeps having no record.
    auto it = clientStates.find(grant.client);
    if (it != clientStates.end())
        it->second.extensions = extensions;
    else if (!grant.granted.isEmpty())
        clientStates[grant.client].extensions = extensions;
    return grant;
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
    // Called from the transport's emission: nothing may unwind into it. Each
    // call into host code below catches what it throws; this catches the rest.
    try {
        dispatchMessage(message, transport);
    } catch (...) {
        // Nothing of the publisher: the handled message may have destroyed it.
        warnHostThrew(W::handlingMessage, std::to_string(message.value(keys.type).toInt(-1)));
    }
}

void OrvMetaObjectPublisher::dispatchMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport)
{
    // No lock is held here beyond each table look-up: the invoked method,
    // the descriptions and the transport are host code.
    bool connected = false;
    {
        // The test of connectedTransports(), without making the list.
        OrvMutexLocker lock(gate->mutex);
        connected = listedSet.count(transport) && liveTransportLocked(transport);
    }
    if (!connected) {
        orvWarning() << W::unknownTransport << static_cast<const OrvObject *>(transport);
        return;
    }
    const auto typeMember = message.find(keys.type);
    if (typeMember == message.end()) {
        orvWarning(W::missingType, indentedJson(message).c_str());
        return;
    }
    int type = typeMember->value.toInt(-1);
    const auto idMember = message.find(keys.id);
    if (type < TypeSignal || type > TypeResponse)
        type = TypeInvalid;

    switch (type) {
    case TypeIdle:
        setClientIsIdle(true, transport);
        return;
    case TypeInit: {
        if (idMember == message.end()) {
            orvWarning(W::missingId, indentedJson(message).c_str());
            return;
        }
        const OrvJsonValue requestId = idMember->value;
        const InitGrant grant = grantExtensions(message, transport);
        const OrvJsonObject &granted = grant.granted;
        if (grant.resumed) {
            // The page keeps its proxies: no descriptions, then what it missed.
            OrvJsonObject answer = createResponse(requestId, OrvJsonObject());
            answer.insert(keys.extensions, granted);
            grant.resumed->resume(transport, answer, grant.received);
            return;
        }
        transport = grant.client;
        const OrvPointer<OrvParlonAbstractTransport> requester(transport);
        // Describing runs host code, which may have destroyed the transport.
        if (transport->sendsCompactText()) {
            // The answer is as large as the registry: written straight as
            // text, it is never built as an object and walked again.
            OrvByteArray text = initResponseText(requestId, transport, granted);
            if (OrvParlonAbstractTransport *t = requester.data())
                t->sendCompactText(std::move(text));
            return;
        }
        OrvJsonObject response = createResponse(requestId, initializeClient(transport));
        if (!granted.isEmpty())
            response.insert(keys.extensions, granted);
        if (OrvParlonAbstractTransport *t = requester.data())
            t->sendMessage(response);
        return;
    }
    case TypeDebug:
        // Escaped: a line break in the text must not start a line of its own.
        debugOut() << W::debugPrefix << orvEscapedText(message.value(keys.data).toString().utf8View()) << orvEndl;
        return;
    default:
        break;
    }

    const auto objectIt = message.find(keys.object);
    if (objectIt == message.end())
        return;
    const OrvJsonValue &objectMember = objectIt->value;
    const OrvString objectId = objectMember.toString();
    OrvObject *object = nullptr;
    // Any other JSON type reads as the empty id but names no object, not
    // even one registered under "".
    if (objectMember.isString()) {
        OrvMutexLocker lock(gate->mutex);
        if (auto it = objectsById.find(objectId); it != objectsById.end() && it->second)
            object = it->second;
        else if (auto wit = wrappedById.find(objectId); wit != wrappedById.end())
            object = wit->second.object;
    }
    if (!object) {
        orvWarning() << W::unknownObject << orvClientInput(objectId);
        // A client that asked for error answers is not left waiting.
        if (type == TypeInvokeMethod && idMember != message.end() && clientExtensions(transport).errors) {
            const CallFailure failure{OrvParlonErrors::unknownObject,
                                      formattedText(OrvParlonErrors::unknownObjectMessage,
                                                    orvEscapedText(objectId.utf8View(), orvClientInputLimit).c_str())};
            sendResponse(transport, createErrorResponse(idMember->value, failure));
        }
        return;
    }

    const OrvParlonPrivate::HandlingScope handling(channel, transport);
    switch (type) {
    case TypeInvokeMethod: {
        if (idMember == message.end()) {
            orvWarning(W::missingId, indentedJson(message).c_str());
            return;
        }
        // The invoked method may destroy either; the weak references tell.
        const OrvPointer<OrvMetaObjectPublisher> publisher(this);
        const OrvPointer<OrvParlonAbstractTransport> requester(transport);
        const OrvJsonValue requestId = idMember->value;
        const OrvJsonValue method = message.value(keys.method);
        const OrvJsonArray args = message.value(keys.args).toArray();
        CallFailure failure;
        const OrvVariant result = method.isString()
                                      ? invokeMethod(object, OrvByteArray(method.toStringView()), args, &failure)
                                      : invokeMethod(object, method.toInt(-1), args, &failure);
        const SendResponse sendResponse{publisher, requester, requestId};
        if (failure.reason)
            sendResponse.fail(failure);
        else if (OrvMetaType::canConvert(result.metaType(), futureVoidMetaType()))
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
