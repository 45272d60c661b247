// OrvMetaObjectPublisher: the engine behind OrvParlon.
//
// It answers the clients' messages (handleMessage), describes published
// objects, invokes their methods, converts values in both directions,
// publishes objects met in results as wrapped objects, forwards signals,
// batches property changes per client and forgets objects and clients when
// they go. The channel creates one as its child; advanced hosts may reach it
// for finer control.
//
// Thread safety: the publisher lives on the channel's thread and its
// operations are meant to be called there. Signal forwarding for objects of
// other threads, and the destruction of transports living there, reach it
// from those threads. Its tables are guarded by one lock (tableMutex, in the
// gate it shares with its signal handlers), which is never held while host
// code runs: an invoked method, a property read or write, an emission, a
// transport's sendMessage. Its destruction waits for the emissions being
// forwarded on other threads; those stop at their next step once it began.
//
// What a host must make thread-safe: a transport to which objects of other
// threads are published receives sendMessage from those threads. The
// properties of a published object are read on the channel's thread
// (descriptions, property updates) and, when the object is carried as a
// signal argument, on the emitting object's thread: an object that is
// published across threads has properties that may be read from those.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/property/orvbindable.h"
#include "platform/property/orvproperty.h"
#include "platform/property/orvpropertyobserver.h"
#include "platform/base/orvstring.h"
#include "platform/object/orvtimer.h"
#include "platform/object/orvpointer.h"
#include "platform/values/orvvariant.h"
#include "channel/orvparlon.h"
#include "publisher/signalhandler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class OrvJsonCompactWriter;
class OrvParlon;
class OrvParlonAbstractTransport;
class OrvThread;

class OrvMetaObjectPublisher : public OrvObject
{
    ORV_OBJECT(OrvMetaObjectPublisher, OrvObject)

public:
    explicit OrvMetaObjectPublisher(OrvParlon *channel);
    ~OrvMetaObjectPublisher() override;

    // ---- records ------------------------------------------------------------

    // One published object that is not registered: a wrapped object.
    struct WrappedObjectInfo
    {
        OrvObject *object = nullptr;
        OrvList<OrvParlonAbstractTransport *> transports; // who knows it, in order
        // The threads building its description now. A reference met on one
        // of them (its properties lead back to it) carries no description;
        // another thread describes it on its own.
        OrvList<std::thread::id> describingThreads;
        // Its first description is done and its tracking set up. Until then
        // the record is reserved: a wrapping on another thread adds its own
        // recipients, as a first wrapping would.
        bool published = false;
        bool isBeingWrapped() const { return !describingThreads.empty(); }
    };

    // What a client asked for in its init request, beyond the plain protocol.
    struct ClientExtensions
    {
        // Answers wait behind the property updates queued for the client.
        bool readAfterCall = false;
    };

    // Flow control of one client.
    struct ClientState
    {
        bool idle = false;
        // Property updates waiting for the client and, for a client with
        // readAfterCall, the answers queued behind them.
        OrvQueue<OrvJsonObject> queue;
        std::size_t queuedAnswers = 0; // of those, answers
        bool queueMerged = false;      // its queue overflowed once (and was warned about)
        ClientExtensions extensions;
    };

    // The changes collected for one object since the last batch.
    struct PropertyUpdate
    {
        OrvHash<int, OrvVariantList> signalArguments; // notify signal -> latest arguments
        OrvSet<int> changedProperties;                // reported by bindable observers
        OrvSet<int> propertyIndices(const OrvHash<int, OrvSet<int>> &signalToProperties) const;
    };

    // An observer on a bindable property without notify signal. Attached,
    // detached and destroyed on the object's thread, as a property's
    // observers must be (releaseObservers); its report reaches the publisher
    // on the publisher's thread.
    struct BindableObserver
    {
        std::shared_ptr<OrvPropertyObserver> observer;
        int propertyIndex;
    };

    // ---- settings -----------------------------------------------------------

    bool blockUpdates() const;
    void setBlockUpdates(bool block);
    OrvBindable<bool> bindableBlockUpdates();
    int propertyUpdateInterval() const;
    void setPropertyUpdateInterval(int interval);
    OrvBindable<int> bindablePropertyUpdateInterval();
    // The most property-update messages queued for one client that does not
    // send idle. Past it, the client's queue is merged into one message per
    // object (latest values and signal arguments), with one warning per client.
    std::size_t clientQueueLimit() const;
    void setClientQueueLimit(std::size_t limit);

    // ---- signals and slots --------------------------------------------------

    void blockUpdatesChanged(bool block); // signal
    void handleMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport); // slot

    // ---- registration and clients -------------------------------------------

    void registerObject(const OrvString &id, OrvObject *object);
    OrvJsonObject initializeClient(OrvParlonAbstractTransport *transport);
    // The compact text of the whole answer to an init, as createResponse(id,
    // initializeClient(transport)) would be written, but written straight
    // from the objects: for a transport that sends compact text.
    OrvByteArray initResponseText(const OrvJsonValue &id, OrvParlonAbstractTransport *transport,
                                  const OrvJsonObject &grantedExtensions = OrvJsonObject());
    void broadcastMessage(const OrvJsonObject &message) const;
    static OrvJsonObject createResponse(const OrvJsonValue &id, const OrvJsonValue &data);
    // Reads the extensions an init request asks for, records them for the
    // transport and returns those granted (empty for a plain client, whose
    // answer then carries no "extensions" member).
    OrvJsonObject grantExtensions(const OrvJsonObject &initRequest, OrvParlonAbstractTransport *transport);
    // Sends the answer to a call. For a client with readAfterCall, the
    // changes collected so far are batched first and the answer waits
    // behind whatever is queued for the client.
    void sendResponse(OrvParlonAbstractTransport *transport, const OrvJsonObject &response);

    // ---- descriptions -------------------------------------------------------

    OrvJsonObject classInfoForObject(const OrvObject *object, OrvParlonAbstractTransport *transport);
    void initializePropertyUpdates(OrvObject *object, const OrvJsonObject &objectInfo);

    // ---- invocation ---------------------------------------------------------

    OrvVariant invokeMethod(OrvObject *object, const OrvByteArray &methodName, const OrvJsonArray &args);
    OrvVariant invokeMethod(OrvObject *object, int methodIndex, const OrvJsonArray &args);
    OrvVariant invokeMethod(OrvObject *object, const OrvMetaMethod &method, const OrvJsonArray &args);
    OrvVariant invokeMethod_helper(OrvObject *object, const OrvMetaMethod &method, const OrvJsonArray &args);
    int methodOverloadBadness(const OrvMetaMethod &method, const OrvJsonArray &args) const;
    void setProperty(OrvObject *object, int propertyIndex, const OrvJsonValue &value);

    // ---- argument conversion ------------------------------------------------

    OrvObject *unwrapObject(const OrvString &objectId) const;
    int conversionScore(const OrvJsonValue &value, int targetType) const;
    OrvVariant toVariant(const OrvJsonValue &value, int targetType) const;
    OrvVariant unwrapVariant(const OrvVariant &value) const;
    OrvVariant unwrapList(OrvVariantList list) const;
    OrvVariant unwrapMap(OrvVariantMap map) const;
    void unwrapInPlace(OrvVariant &value) const;

    // ---- result wrapping ----------------------------------------------------

    OrvJsonValue wrapResult(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                            const OrvString &parentObjectId);
    OrvJsonArray wrapList(const OrvVariantList &list, OrvParlonAbstractTransport *transport,
                          const OrvString &parentObjectId);
    OrvJsonObject wrapMap(const OrvVariantMap &map, OrvParlonAbstractTransport *transport,
                          const OrvString &parentObjectId);
    // The same, for a transport the caller has already watched (nested
    // calls): one destroyed meanwhile is found gone instead of being recorded.
    OrvJsonValue wrapWatched(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                             const OrvString &parentObjectId);
    OrvJsonArray wrapListWatched(const OrvVariantList &list, OrvParlonAbstractTransport *transport,
                                 const OrvString &parentObjectId);
    OrvJsonObject wrapMapWatched(const OrvVariantMap &map, OrvParlonAbstractTransport *transport,
                                 const OrvString &parentObjectId);
    void deleteWrappedObject(OrvObject *object) const;

    // ---- signal forwarding --------------------------------------------------

    SignalHandler<OrvMetaObjectPublisher> &signalHandlerFor(const OrvObject *object);
    void signalEmitted(const OrvObject *object, int signalIndex, const OrvVariantList &arguments);
    // Warns that copying the arguments of an emission threw; the emission is not forwarded.
    static void forwardingThrew(const OrvObject *object, int signalIndex);

    // ---- property updates and flow control ----------------------------------

    void propertyValueChanged(const OrvObject *object, int propertyIndex);
    void startPropertyUpdateTimer(bool forceRestart);
    void sendPendingPropertyUpdates();
    void enqueueMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport);
    void enqueueBroadcastMessage(const OrvJsonObject &message);
    void sendEnqueuedPropertyUpdates(OrvParlonAbstractTransport *transport);
    void setClientIsIdle(bool isIdle, OrvParlonAbstractTransport *transport);
    bool isClientIdle(OrvParlonAbstractTransport *transport);
    void onBlockUpdatesChanged();

    // ---- lifetime -----------------------------------------------------------

    void objectDestroyed(const OrvObject *object);
    void transportRemoved(OrvParlonAbstractTransport *transport);

    // ---- transports ---------------------------------------------------------

    // The connected transports that still exist, in connection order.
    OrvList<OrvParlonAbstractTransport *> connectedTransports() const;
    // From now on the publisher learns at once, on any thread, when the
    // transport is destroyed; the records that name it forget it then.
    void watchTransport(OrvParlonAbstractTransport *transport);
    // A weak reference to a watched transport; null when unknown or gone.
    OrvPointer<OrvParlonAbstractTransport> liveTransport(OrvParlonAbstractTransport *transport) const;

protected:
    void timerEvent(OrvTimerEvent *event) override;

public:
    // ---- members, in order --------------------------------------------------
    // The two bindable settings carry a "Property" suffix: in C++ a data member
    // cannot share its name with the accessor blockUpdates().

    // Shared with the signal handlers and their connections, which may still
    // be running on other threads when the publisher goes; declared first so
    // that it outlives the tables.
    const std::shared_ptr<SignalReceiverGate<OrvMetaObjectPublisher>> gate =
        std::make_shared<SignalReceiverGate<OrvMetaObjectPublisher>>(this);
    // Guards every table below.
    std::recursive_mutex &tableMutex = gate->mutex;

    OrvParlon *channel;
    OrvHash<OrvThread *, SignalHandler<OrvMetaObjectPublisher>> signalHandlersByThread;
    OrvHash<OrvParlonAbstractTransport *, ClientState> clientStates;
    OrvProperty<bool> blockUpdatesProperty{false};
    OrvPropertyNotifier blockUpdatesWatcher;
    bool updatesInitialized = false;
    OrvProperty<int> propertyUpdateIntervalProperty{50};
    OrvPropertyNotifier intervalWatcher;
    OrvHash<OrvString, OrvObject *> objectsById;
    // Counts the changes of objectsById, so that an init can tell without a
    // lookup per object that its copy of the table still holds.
    std::atomic<std::uint64_t> registryChanges{0};
    // objectsById sorted by id, as it was when registryChanges stood at
    // sortedRegistryAt; shared with the inits that walk it.
    std::shared_ptr<const OrvList<std::pair<OrvString, OrvObject *>>> sortedRegistry;
    std::uint64_t sortedRegistryAt = 0;
    OrvHash<const OrvObject *, OrvString> idsByObject;
    // Objects that may be registered under more than one id: only their
    // destruction looks through all of objectsById.
    OrvSet<const OrvObject *> objectsWithSeveralIds;
    OrvHash<OrvString, WrappedObjectInfo> wrappedById;
    OrvMultiHash<OrvParlonAbstractTransport *, OrvString> wrappedIdsByTransport;
    OrvHash<const OrvObject *, OrvHash<int, OrvSet<int>>> notifySignalProperties;
    OrvMultiHash<const OrvObject *, BindableObserver> bindableObservers;
    OrvHash<const OrvObject *, PropertyUpdate> pendingUpdates;
    OrvBasicTimer updateTimer;
    // A start of updateTimer queued from another thread and not yet run.
    bool timerStartQueued = false;
    // Enough for a client that is busy for tens of seconds at the default
    // interval; bounds the memory a client that never sends idle can take.
    std::size_t maximumQueuedUpdates = 1000;

    // Which wrapped objects clients may delete (OrvParlon::setClientDeletion).
    OrvParlon::ClientDeletion clientDeletion = OrvParlon::DeleteAnyWrapped;

    // Every transport the publisher may send to (connected, or named in a
    // record), with a weak reference checked before each send and the
    // connection that reports its destruction.
    struct WatchedTransport
    {
        OrvPointer<OrvParlonAbstractTransport> pointer;
        OrvMetaObject::Connection watch;
    };
    OrvHash<OrvParlonAbstractTransport *, WatchedTransport> watchedTransports;
    // Objects registered after they were wrapped keep their wrapped id too:
    // clients that know them by it must still reach them and be told of their end.
    OrvHash<const OrvObject *, OrvString> wrappedIdsOfRegistered;
    // The context of the watch connections: they must survive a transport's
    // disconnection from the publisher.
    OrvObject transportWatcher;

    // What the descriptions of all objects of one class share (everything but
    // the property values), made on the first description of the class.
    // Guarded by its own lock: descriptions are built on several threads.
    struct ClassDescription;
    std::mutex classDescriptionsMutex;
    OrvHash<const OrvMetaObject *, std::shared_ptr<const ClassDescription>> classDescriptions;
    const ClassDescription &classDescription(const OrvMetaObject *metaObject);
    // The value of property `index` in a description, with the warning of a
    // property that cannot notify.
    OrvJsonValue describedValue(const ClassDescription &shared, const OrvObject *object, int index,
                                OrvParlonAbstractTransport *transport);
    // A property's value read and wrapped; null, with a warning, when host code threw.
    OrvJsonValue wrappedPropertyValue(const OrvObject *object, const OrvMetaProperty &property,
                                      OrvParlonAbstractTransport *transport, const OrvString &parentObjectId);
    // The description of `object`, written into the blocks of `reusable`
    // (a description of an object of the same class, or empty) where nobody
    // else holds them.
    OrvJsonObject describeObject(const OrvObject *object, OrvParlonAbstractTransport *transport, OrvJsonObject reusable);
    // The same description written as compact text, from the parts of it
    // that the class's descriptions share (`shared`, the object's class's),
    // written once.
    void writeDescription(const ClassDescription &shared, const OrvObject *object, OrvParlonAbstractTransport *transport,
                          OrvJsonCompactWriter &text);
    // The registrations an init describes (see initSnapshot).
    struct InitSnapshot
    {
        std::shared_ptr<const OrvList<std::pair<OrvString, OrvObject *>>> registered;
        std::uint64_t changes = 0;
        bool initialized = false; // tracking was set up by an earlier init
    };
    // The registered objects sorted by id: an answer is then filled by appending.
    InitSnapshot initSnapshot();
    // Whether an object of the snapshot is still registered: it may have gone
    // while another was described (host code ran).
    bool stillRegistered(const InitSnapshot &snapshot, const OrvString &id, const OrvObject *object);
    // After an init: tracking is set up.
    void initDone();
    // The descriptions of the last init's answer with their classes, in its
    // order (guarded by tableMutex). Once the answer has been written and
    // dropped they are ours alone, and the next init fills them again
    // instead of allocating and freeing a few blocks per object.
    OrvList<std::pair<const OrvMetaObject *, OrvJsonObject>> lastInitDescriptions;
    // The size of the last init's text: the next one is written into room made at once.
    std::atomic<std::size_t> lastInitTextSize{0};

private:
    void dispatchMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport);
    void forwardEmission(const OrvObject *object, int signalIndex, const OrvVariantList &arguments);
    // wrapResult but for plain values, without the guard around host code.
    OrvJsonValue wrapValue(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                           const OrvString &parentObjectId);
    // Ends this thread's description of the record under `id`; publishes a
    // new record that was described, forgets one that was not. Whether its
    // tracking is to be set up now.
    bool finishWrapping(const OrvString &id, const OrvObject *object, bool isNew, bool described);
    // Forgets the record of a wrapped object and its (transport, id) pairs. Under tableMutex.
    void forgetWrapped(const OrvString &id, const OrvObject *object);
    // objectDestroyed's work under tableMutex; the object's observers are
    // handed out, to be released without it.
    void forgetObject(const OrvObject *object, OrvList<std::shared_ptr<OrvPropertyObserver>> &observers);
    // Drops the observers of `object`, taken out of bindableObservers, on
    // the object's thread. Without tableMutex held: a posted release runs
    // host code's destructors there.
    static void releaseObservers(const OrvObject *object, OrvList<std::shared_ptr<OrvPropertyObserver>> observers);
    // Under tableMutex. True when the client's queue overflowed for the first
    // time: the caller warns, after unlocking.
    bool appendToQueue(OrvParlonAbstractTransport *transport, const OrvJsonObject &message);
    static void warnMerged(const OrvList<OrvParlonAbstractTransport *> &transports);
    void transportDestroyed(OrvParlonAbstractTransport *transport);
    // Sends `message` to each transport that still exists.
    static void sendTo(const OrvList<OrvPointer<OrvParlonAbstractTransport>> &transports, const OrvJsonObject &message);
    OrvList<OrvPointer<OrvParlonAbstractTransport>> liveTransports(const OrvList<OrvParlonAbstractTransport *> &transports) const;
};
