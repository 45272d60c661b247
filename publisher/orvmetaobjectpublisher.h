// OrvMetaObjectPublisher: the engine behind OrvParlon.
//
// It answers the clients' messages (handleMessage), describes published
// objects, invokes their methods, converts values in both directions,
// publishes objects met in results as wrapped objects, forwards signals,
// batches property changes per client and forgets objects and clients when
// they go. The channel creates one as its child; it is the module's own (its
// header is not installed), reached by hosts only through the channel.
//
// Thread safety: the publisher lives on the channel's thread and its
// operations are meant to be called there. Signal forwarding for objects of
// other threads, and the destruction of transports living there, reach it
// from those threads. Its tables are private and guarded by one
// non-recursive lock (the gate's, shared with the forwarding connections),
// checked by clang's thread-safety analysis: a function that takes it is
// marked ORV_EXCLUDES, one that needs it held is named ...Locked and marked
// ORV_REQUIRES. The lock is never held while host code runs: an invoked
// method, a property read or write, an emission, a transport's sendMessage,
// a log handler. Its destruction waits for the emissions being forwarded on
// other threads; those stop at their next step once it began. Tests read
// the tables through OrvPublisherTableView.
//
// What a host must make thread-safe: a transport to which objects of other
// threads are published receives sendMessage from those threads. The
// properties of a published object are read on the channel's thread
// (descriptions, property updates) and, when the object is carried as a
// signal argument, on the emitting object's thread: an object that is
// published across threads has properties that may be read from those.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvflathash.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/property/orvbindable.h"
#include "platform/property/orvproperty.h"
#include "platform/property/orvpropertyobserver.h"
#include "platform/base/orvstring.h"
#include "platform/base/orvthreadsafety.h"
#include "platform/object/orvtimer.h"
#include "platform/object/orvpointer.h"
#include "platform/values/orvvariant.h"
#include "channel/orvparlon.h"
#include "publisher/signalhandler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class OrvJsonCompactWriter;
struct ConversionSite;
class OrvParlon;
class OrvParlonAbstractTransport;
class OrvParlonSession;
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
        // A failed call's answer carries its reason (createErrorResponse).
        bool errors = false;
    };

    // Flow control of one client, and the protocol extensions it asked for.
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

    /// Why a call failed, for the clients that asked for error answers: a
    /// stable reason code and a message (the texts of OrvParlonErrors).
    struct CallFailure
    {
        const char *reason = nullptr; ///< null while nothing failed
        std::string message;          ///< for methodThrew the exception's text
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
    std::size_t clientQueueLimit() const ORV_EXCLUDES(gate->mutex);
    void setClientQueueLimit(std::size_t limit) ORV_EXCLUDES(gate->mutex);

    // ---- signals and slots --------------------------------------------------

    void blockUpdatesChanged(bool block); // signal
    void handleMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport)
        ORV_EXCLUDES(gate->mutex); // slot

    // ---- registration and clients -------------------------------------------

    void registerObject(const OrvString &id, OrvObject *object) ORV_EXCLUDES(gate->mutex);
    OrvJsonObject initializeClient(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    // The compact text of the whole answer to an init, as createResponse(id,
    // initializeClient(transport)) would be written, but written straight
    // from the objects: for a transport that sends compact text.
    OrvByteArray initResponseText(const OrvJsonValue &id, OrvParlonAbstractTransport *transport,
                                  const OrvJsonObject &grantedExtensions = OrvJsonObject()) ORV_EXCLUDES(gate->mutex);
    void broadcastMessage(const OrvJsonObject &message) const ORV_EXCLUDES(gate->mutex);
    static OrvJsonObject createResponse(const OrvJsonValue &id, const OrvJsonValue &data);
    // What an init request was granted beyond the plain protocol.
    struct InitGrant
    {
        OrvJsonObject granted;                        // the answer's "extensions"; empty: none
        OrvParlonAbstractTransport *client = nullptr; // whom to describe to and answer: a session's or the transport
        OrvParlonSession *resumed = nullptr;          // a session taken over: answered without descriptions
        std::int64_t received = 0;                    // what the resuming client had received
    };
    // The response of a failed call to a client that asked for error answers:
    // "data" null and "error" {"message", "reason"}.
    static OrvJsonObject createErrorResponse(const OrvJsonValue &id, const CallFailure &failure);
    // Reads the extensions an init request asks for, records them for the
    // client and returns what was granted (nothing for a plain client, whose
    // answer then carries no "extensions" member). A request for a session
    // makes one, or takes over the one whose token it presents.
    InitGrant grantExtensions(const OrvJsonObject &initRequest, OrvParlonAbstractTransport *transport)
        ORV_EXCLUDES(gate->mutex);
    // What the client on `transport` asked for in its init request; nothing before its init.
    ClientExtensions clientExtensions(OrvParlonAbstractTransport *transport) const ORV_EXCLUDES(gate->mutex);
    // Sends the answer to a call. For a client with readAfterCall, the
    // changes collected so far are batched first and the answer waits
    // behind whatever is queued for the client.
    void sendResponse(OrvParlonAbstractTransport *transport, const OrvJsonObject &response) ORV_EXCLUDES(gate->mutex);

    // ---- descriptions -------------------------------------------------------

    OrvJsonObject classInfoForObject(const OrvObject *object, OrvParlonAbstractTransport *transport)
        ORV_EXCLUDES(gate->mutex);
    void initializePropertyUpdates(OrvObject *object, const OrvJsonObject &objectInfo) ORV_EXCLUDES(gate->mutex);

    // ---- invocation ---------------------------------------------------------

    // Each gives the null result when the call fails and, with `failure`,
    // says why there.
    OrvVariant invokeMethod(OrvObject *object, const OrvByteArray &methodName, const OrvJsonArray &args,
                            CallFailure *failure = nullptr);
    OrvVariant invokeMethod(OrvObject *object, int methodIndex, const OrvJsonArray &args,
                            CallFailure *failure = nullptr);
    OrvVariant invokeMethod(OrvObject *object, const OrvMetaMethod &method, const OrvJsonArray &args,
                            CallFailure *failure = nullptr);
    OrvVariant invokeMethod_helper(OrvObject *object, const OrvMetaMethod &method, const OrvJsonArray &args,
                                   CallFailure *failure = nullptr);
    int methodOverloadBadness(const OrvMetaMethod &method, const OrvJsonArray &args) const;
    void setProperty(OrvObject *object, int propertyIndex, const OrvJsonValue &value);

    // ---- argument conversion ------------------------------------------------

    OrvObject *unwrapObject(const OrvString &objectId) const ORV_EXCLUDES(gate->mutex);
    int conversionScore(const OrvJsonValue &value, int targetType) const;
    OrvVariant toVariant(const OrvJsonValue &value, int targetType) const;
    // The same, for a call's argument or a property write: the warning of a
    // value that does not convert names the site.
    OrvVariant toVariant(const OrvJsonValue &value, int targetType, const ConversionSite &site) const;
    OrvVariant unwrapVariant(const OrvVariant &value) const;
    OrvVariant unwrapList(OrvVariantList list) const;
    OrvVariant unwrapMap(OrvVariantMap map) const;
    void unwrapInPlace(OrvVariant &value) const;

    // ---- result wrapping ----------------------------------------------------

    OrvJsonValue wrapResult(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                            const OrvString &parentObjectId) ORV_EXCLUDES(gate->mutex);
    OrvJsonArray wrapList(const OrvVariantList &list, OrvParlonAbstractTransport *transport,
                          const OrvString &parentObjectId) ORV_EXCLUDES(gate->mutex);
    OrvJsonObject wrapMap(const OrvVariantMap &map, OrvParlonAbstractTransport *transport,
                          const OrvString &parentObjectId) ORV_EXCLUDES(gate->mutex);
    // Deletes the object later if clients may delete it; false (with a warning) if not.
    bool deleteWrappedObject(OrvObject *object) const ORV_EXCLUDES(gate->mutex);

    // ---- signal forwarding --------------------------------------------------

    SignalHandler<OrvMetaObjectPublisher> &signalHandlerFor(const OrvObject *object) ORV_EXCLUDES(gate->mutex);
    void signalEmitted(const OrvObject *object, int signalIndex, const OrvVariantList &arguments)
        ORV_EXCLUDES(gate->mutex);
    // The same for an emission whose arguments are all plain values (or
    // lists and maps of them), read where they lie (`argumentData[i + 1]` of
    // type `types[i]`) and written as text at once, without copies; false,
    // having done nothing, for one that takes the general path.
    bool signalEmittedInPlace(const OrvObject *object, int signalIndex, void *const *argumentData,
                              const OrvList<int> &types) ORV_EXCLUDES(gate->mutex);
    // Warns that copying the arguments of an emission threw; the emission is not forwarded.
    static void forwardingThrew(const OrvObject *object, int signalIndex);

    // ---- property updates and flow control ----------------------------------

    void propertyValueChanged(const OrvObject *object, int propertyIndex) ORV_EXCLUDES(gate->mutex);
    void startPropertyUpdateTimer(bool forceRestart) ORV_EXCLUDES(gate->mutex);
    void sendPendingPropertyUpdates() ORV_EXCLUDES(gate->mutex);
    void enqueueMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    void enqueueBroadcastMessage(const OrvJsonObject &message) ORV_EXCLUDES(gate->mutex);
    void sendEnqueuedPropertyUpdates(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    void setClientIsIdle(bool isIdle, OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    bool isClientIdle(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    void onBlockUpdatesChanged() ORV_EXCLUDES(gate->mutex);

    // ---- sessions -----------------------------------------------------------

    // A new session carried by `connection`, which the channel then serves through it.
    OrvParlonSession *startSession(OrvParlonAbstractTransport *connection) ORV_EXCLUDES(gate->mutex);
    OrvParlonSession *sessionFor(const OrvString &token) const ORV_EXCLUDES(gate->mutex);
    void forgetSession(OrvParlonSession *session) ORV_EXCLUDES(gate->mutex);
    // OrvParlon::sessionGracePeriod; a setting of the publisher's thread.
    int sessionGracePeriod() const { return sessionGraceMs; }
    void setSessionGracePeriod(int milliseconds) { sessionGraceMs = milliseconds; }

    // ---- lifetime -----------------------------------------------------------

    void objectDestroyed(const OrvObject *object) ORV_EXCLUDES(gate->mutex);
    void transportRemoved(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);

    // ---- transports ---------------------------------------------------------

    // The connected transports that still exist, in connection order.
    OrvList<OrvParlonAbstractTransport *> connectedTransports() const ORV_EXCLUDES(gate->mutex);
    // From now on the publisher learns at once, on any thread, when the
    // transport is destroyed; the records that name it forget it then.
    void watchTransport(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    // A weak reference to a watched transport; null when unknown or gone.
    OrvPointer<OrvParlonAbstractTransport> liveTransport(OrvParlonAbstractTransport *transport) const
        ORV_EXCLUDES(gate->mutex);

    // ---- the channel's list of transports -----------------------------------
    // Kept here, under the publisher's lock: the publisher consults it from
    // the threads that forward signals.

    // Lists the transport; false when it is listed already (and alive).
    bool connectTransport(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    // Unlists the transport and forgets what was published to it; false when it was not listed.
    bool disconnectTransport(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    bool isListed(OrvParlonAbstractTransport *transport) const ORV_EXCLUDES(gate->mutex);
    // The destruction notice of a listed transport, on the channel's thread:
    // unlisted unless a new transport took its address meanwhile.
    void listedTransportDestroyed(OrvObject *transport) ORV_EXCLUDES(gate->mutex);

    // Returns when the signal forwarding that other threads were doing at
    // the time has ended.
    void waitForForwardingInFlight() { gate->waitForCallsInFlight(); }

    // ---- settings the channel relays ----------------------------------------

    OrvHash<OrvString, OrvObject *> registeredObjects() const ORV_EXCLUDES(gate->mutex);
    OrvParlon::ClientDeletion clientDeletion() const ORV_EXCLUDES(gate->mutex);
    void setClientDeletion(OrvParlon::ClientDeletion deletion) ORV_EXCLUDES(gate->mutex);
    bool sendExceptionTexts() const { return exceptionTextsSent; }
    void setSendExceptionTexts(bool send) { exceptionTextsSent = send; }

    // What the descriptions of all objects of one class share (everything but
    // the property values), made on the first description of the class.
    struct ClassDescription;
    // One property whose changes are reported: by its notify signal, or
    // (notifySignal -1) by an observer of its bindable.
    struct TrackedProperty
    {
        int propertyIndex;
        int notifySignal;
        OrvUntypedBindable bindable;
    };
    // Notify signal -> the properties it reports.
    using NotifyTable = OrvHash<int, OrvSet<int>>;

protected:
    void timerEvent(OrvTimerEvent *event) override;

private:
    friend class OrvPublisherTableView;
    template<class>
    friend class SignalHandler; // shares the gate
    using Gate = SignalReceiverGate<OrvMetaObjectPublisher>;
    using Observers = OrvList<std::shared_ptr<OrvPropertyObserver>>;
    using Recipients = OrvList<OrvPointer<OrvParlonAbstractTransport>>;

    // ---- members, in order --------------------------------------------------
    // The two bindable settings carry a "Property" suffix: in C++ a data member
    // cannot share its name with the accessor blockUpdates().

    // Shared with the signal handlers and their connections, which may still
    // be running on other threads when the publisher goes; declared first so
    // that it outlives the tables. Its lock guards every table below; it is
    // never held while host code runs.
    const std::shared_ptr<Gate> gate = std::make_shared<Gate>(this);

    OrvParlon *const channel;
    // Connected, in order; not owned. The set of their addresses answers
    // whether one is listed without walking the list (every message a client
    // sends asks), also for one already destroyed.
    OrvList<OrvParlonAbstractTransport *> listedTransports ORV_GUARDED_BY(gate->mutex);
    OrvSet<const void *> listedSet ORV_GUARDED_BY(gate->mutex);
    OrvHash<OrvThread *, SignalHandler<OrvMetaObjectPublisher>> signalHandlersByThread ORV_GUARDED_BY(gate->mutex);
    OrvHash<OrvParlonAbstractTransport *, ClientState> clientStates ORV_GUARDED_BY(gate->mutex);
    // The settings belong to the publisher's thread.
    OrvProperty<bool> blockUpdatesProperty{false};
    OrvPropertyNotifier blockUpdatesWatcher;
    bool updatesInitialized ORV_GUARDED_BY(gate->mutex) = false;
    OrvProperty<int> propertyUpdateIntervalProperty{50};
    OrvPropertyNotifier intervalWatcher;
    // The tables with an entry per registered object are flat: a
    // registration then touches one slot of each, not nodes spread over a
    // heap that grows with every object, nor all of them at each growth.
    OrvFlatHash<OrvString, OrvObject *> objectsById ORV_GUARDED_BY(gate->mutex);
    // Counts the changes of objectsById, so that an init can tell without a
    // lookup per object that its copy of the table still holds.
    std::atomic<std::uint64_t> registryChanges{0};
    // objectsById sorted by id, as it was when registryChanges stood at
    // sortedRegistryAt; shared with the inits that walk it.
    std::shared_ptr<const OrvList<std::pair<OrvString, OrvObject *>>> sortedRegistry ORV_GUARDED_BY(gate->mutex);
    std::uint64_t sortedRegistryAt ORV_GUARDED_BY(gate->mutex) = 0;
    OrvFlatHash<const OrvObject *, OrvString> idsByObject ORV_GUARDED_BY(gate->mutex);
    // Objects that may be registered under more than one id: only their
    // destruction looks through all of objectsById.
    OrvSet<const OrvObject *> objectsWithSeveralIds ORV_GUARDED_BY(gate->mutex);
    OrvHash<OrvString, WrappedObjectInfo> wrappedById ORV_GUARDED_BY(gate->mutex);
    OrvMultiHash<OrvParlonAbstractTransport *, OrvString> wrappedIdsByTransport ORV_GUARDED_BY(gate->mutex);
    // Per object, its notify signals and the properties each reports. Never
    // changed once stored, but replaced: most objects share their class's.
    OrvFlatHash<const OrvObject *, std::shared_ptr<const NotifyTable>> notifySignalProperties
        ORV_GUARDED_BY(gate->mutex);
    OrvMultiHash<const OrvObject *, BindableObserver> bindableObservers ORV_GUARDED_BY(gate->mutex);
    OrvHash<const OrvObject *, PropertyUpdate> pendingUpdates ORV_GUARDED_BY(gate->mutex);
    OrvBasicTimer updateTimer ORV_GUARDED_BY(gate->mutex);
    // A start of updateTimer queued from another thread and not yet run.
    bool timerStartQueued ORV_GUARDED_BY(gate->mutex) = false;
    // Enough for a client that is busy for tens of seconds at the default
    // interval; bounds the memory a client that never sends idle can take.
    std::size_t maximumQueuedUpdates ORV_GUARDED_BY(gate->mutex) = 1000;

    // Sessions by token, and how long one waits for its client to come back
    // (OrvParlon::setSessionGracePeriod; 0: no sessions) and how many of its
    // messages it keeps for that.
    OrvHash<OrvString, OrvPointer<OrvParlonSession>> sessionsByToken ORV_GUARDED_BY(gate->mutex);
    int sessionGraceMs = 30000;
    std::size_t sessionReplayLimit = 1000;

    // Which wrapped objects clients may delete (OrvParlon::setClientDeletion).
    OrvParlon::ClientDeletion deletionAllowed ORV_GUARDED_BY(gate->mutex) = OrvParlon::DeleteAnyWrapped;
    // Whether a client that asked for error answers is told the text of an
    // exception that host code threw (OrvParlon::setSendExceptionTexts); a
    // setting of the publisher's thread.
    bool exceptionTextsSent = true;

    // Every transport the publisher may send to (connected, or named in a
    // record), with a weak reference checked before each send and the
    // connection that reports its destruction.
    struct WatchedTransport
    {
        OrvPointer<OrvParlonAbstractTransport> pointer;
        OrvMetaObject::Connection watch;
    };
    OrvHash<OrvParlonAbstractTransport *, WatchedTransport> watchedTransports ORV_GUARDED_BY(gate->mutex);
    // connectedRecipientsLocked()'s list; null while it is to be made again.
    mutable std::shared_ptr<const Recipients> recipientsMade ORV_GUARDED_BY(gate->mutex);
    // Objects registered after they were wrapped keep their wrapped id too:
    // clients that know them by it must still reach them and be told of their end.
    OrvHash<const OrvObject *, OrvString> wrappedIdsOfRegistered ORV_GUARDED_BY(gate->mutex);
    // The context of the watch connections: they must survive a transport's
    // disconnection from the publisher.
    OrvObject transportWatcher;

    // Guarded by its own lock: descriptions are built on several threads.
    OrvMutex classDescriptionsMutex;
    OrvHash<const OrvMetaObject *, std::shared_ptr<const ClassDescription>> classDescriptions
        ORV_GUARDED_BY(classDescriptionsMutex);
    // The descriptions of the last init's answer with their classes, in its
    // order. Once the answer has been written and dropped they are ours
    // alone, and the next init fills them again instead of allocating and
    // freeing a few blocks per object.
    OrvList<std::pair<const OrvMetaObject *, OrvJsonObject>> lastInitDescriptions ORV_GUARDED_BY(gate->mutex);
    // The size of the last init's text: the next one is written into room made at once.
    std::atomic<std::size_t> lastInitTextSize{0};

    // ---- descriptions -------------------------------------------------------

    const ClassDescription &classDescription(const OrvMetaObject *metaObject) ORV_EXCLUDES(classDescriptionsMutex);
    // The value of property `index` in a description, with the warning of a
    // property that cannot notify.
    OrvJsonValue describedValue(const ClassDescription &shared, const OrvObject *object, int index,
                                OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    // A property's value read and wrapped; null, with a warning, when host code threw.
    OrvJsonValue wrappedPropertyValue(const OrvObject *object, const OrvMetaProperty &property,
                                      OrvParlonAbstractTransport *transport, const OrvString &parentObjectId)
        ORV_EXCLUDES(gate->mutex);
    // The description of `object`, written into the blocks of `reusable`
    // (a description of an object of the same class, or empty) where nobody
    // else holds them.
    OrvJsonObject describeObject(const OrvObject *object, OrvParlonAbstractTransport *transport, OrvJsonObject reusable)
        ORV_EXCLUDES(gate->mutex);
    // The same description written as compact text, from the parts of it
    // that the class's descriptions share (`shared`, the object's class's),
    // written once.
    void writeDescription(const ClassDescription &shared, const OrvObject *object,
                          OrvParlonAbstractTransport *transport, OrvJsonCompactWriter &text) ORV_EXCLUDES(gate->mutex);
    // The registrations an init describes (see initSnapshot).
    struct InitSnapshot
    {
        std::shared_ptr<const OrvList<std::pair<OrvString, OrvObject *>>> registered;
        std::uint64_t changes = 0;
        bool initialized = false; // tracking was set up by an earlier init
    };
    // The registered objects sorted by id: an answer is then filled by appending.
    InitSnapshot initSnapshot() ORV_EXCLUDES(gate->mutex);
    // Whether an object of the snapshot is still registered: it may have gone
    // while another was described (host code ran).
    bool stillRegistered(const InitSnapshot &snapshot, const OrvString &id, const OrvObject *object)
        ORV_EXCLUDES(gate->mutex);
    // After an init: tracking is set up.
    void initDone() ORV_EXCLUDES(gate->mutex);
    // Sets up the tracking of an object's properties as its class's
    // description says (initializePropertyUpdates without reading a
    // description of the object).
    void trackProperties(OrvObject *object, const ClassDescription &shared) ORV_EXCLUDES(gate->mutex);
    // The part of either under the lock: the connections and observers of
    // `tracked`. `classTable`, when given, is the class's notify table,
    // built from the same entries: an object tracked for the first time shares it.
    void startTracking(OrvObject *object, const OrvList<TrackedProperty> &tracked,
                       const std::shared_ptr<const NotifyTable> &classTable = nullptr) ORV_EXCLUDES(gate->mutex);

    // ---- the rest -----------------------------------------------------------

    // The same, for a transport the caller has already watched (nested
    // calls): one destroyed meanwhile is found gone instead of being recorded.
    OrvJsonValue wrapWatched(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                             const OrvString &parentObjectId) ORV_EXCLUDES(gate->mutex);
    OrvJsonArray wrapListWatched(const OrvVariantList &list, OrvParlonAbstractTransport *transport,
                                 const OrvString &parentObjectId) ORV_EXCLUDES(gate->mutex);
    OrvJsonObject wrapMapWatched(const OrvVariantMap &map, OrvParlonAbstractTransport *transport,
                                 const OrvString &parentObjectId) ORV_EXCLUDES(gate->mutex);

    // Where the gate's lock was taken through a copy of the gate (one that
    // outlives this publisher) and the gate still names this publisher.
    void lockedThroughGateCopy() const ORV_ASSERT_CAPABILITY(gate->mutex) {}

    void dispatchMessage(const OrvJsonObject &message, OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    void forwardEmission(const OrvObject *object, int signalIndex, const OrvVariantList &arguments)
        ORV_EXCLUDES(gate->mutex);
    bool forwardPlainEmission(const OrvObject *object, int signalIndex, void *const *argumentData,
                              const OrvList<int> &types) ORV_EXCLUDES(gate->mutex);
    // The message of an emission of the object known as `id`.
    OrvJsonObject signalMessage(const OrvString &id, int signalIndex, const OrvVariantList &arguments)
        ORV_EXCLUDES(gate->mutex);
    // wrapResult but for plain values, without the guard around host code.
    OrvJsonValue wrapValue(const OrvVariant &result, OrvParlonAbstractTransport *transport,
                           const OrvString &parentObjectId) ORV_EXCLUDES(gate->mutex);
    // Ends this thread's description of the record under `id`; publishes a
    // new record that was described, forgets one that was not. Whether its
    // tracking is to be set up now.
    bool finishWrapping(const OrvString &id, const OrvObject *object, bool isNew, bool described)
        ORV_EXCLUDES(gate->mutex);
    // Forgets the record of a wrapped object and its (transport, id) pairs.
    void forgetWrappedLocked(const OrvString &id, const OrvObject *object) ORV_REQUIRES(gate->mutex);
    // objectDestroyed with the lock held. Releasing the object's observers
    // runs no host code: they are unlinked, or their release is posted to
    // the object's thread.
    void objectDestroyedLocked(const OrvObject *object) ORV_REQUIRES(gate->mutex);
    void transportRemovedLocked(OrvParlonAbstractTransport *transport) ORV_REQUIRES(gate->mutex);
    // Drops observers of `object` on the object's thread.
    static void releaseObservers(const OrvObject *object, Observers observers);
    SignalHandler<OrvMetaObjectPublisher> &signalHandlerForLocked(const OrvObject *object) ORV_REQUIRES(gate->mutex);
    // True when the client's queue overflowed for the first time: the
    // caller warns, after unlocking.
    bool appendToQueueLocked(OrvParlonAbstractTransport *transport, const OrvJsonObject &message)
        ORV_REQUIRES(gate->mutex);
    static void warnMerged(const OrvList<OrvParlonAbstractTransport *> &transports);
    void transportDestroyed(OrvParlonAbstractTransport *transport) ORV_EXCLUDES(gate->mutex);
    // Takes a listed transport off the list.
    void unlistLocked(OrvParlonAbstractTransport *transport) ORV_REQUIRES(gate->mutex);
    OrvList<OrvParlonAbstractTransport *> connectedTransportsLocked() const ORV_REQUIRES(gate->mutex);
    void watchTransportLocked(OrvParlonAbstractTransport *transport) ORV_REQUIRES(gate->mutex);
    OrvPointer<OrvParlonAbstractTransport> liveTransportLocked(OrvParlonAbstractTransport *transport) const
        ORV_REQUIRES(gate->mutex);
    // Who a wrapped object is published to: `transport`, or when null the
    // clients of its owner, or else every client.
    OrvList<OrvParlonAbstractTransport *> recipientsLocked(OrvParlonAbstractTransport *transport,
                                                           const OrvString &parentObjectId) const
        ORV_REQUIRES(gate->mutex);
    // Adds a transport to a record that lacks it, with its (transport, id) pair.
    void addTransportLocked(WrappedObjectInfo &record, const OrvString &id, OrvParlonAbstractTransport *transport)
        ORV_REQUIRES(gate->mutex);
    // Whether `id` is registered for another object than `object`.
    bool heldByAnotherLocked(const OrvString &id, const OrvObject *object) const ORV_REQUIRES(gate->mutex);
    // Who a signal message of the object known as `id` goes to.
    std::shared_ptr<const Recipients> signalRecipientsLocked(const OrvString &id) const ORV_REQUIRES(gate->mutex);
    // Sends `message` to each transport that still exists; those that take
    // compact text share one text, written once.
    static void sendTo(const Recipients &transports, const OrvJsonObject &message);
    Recipients liveTransportsLocked(const OrvList<OrvParlonAbstractTransport *> &transports) const
        ORV_REQUIRES(gate->mutex);
    // The connected transports as weak references, in connection order: made
    // on the first emission after a change of the list and shared by every
    // emission until the next, so that an emission neither walks the tables
    // nor copies a reference per client. One destroyed on another thread
    // meanwhile reads as null until its notice drops it.
    std::shared_ptr<const Recipients> connectedRecipientsLocked() const ORV_REQUIRES(gate->mutex);
    // Whether a connected transport still exists; as a rule the first one tells.
    bool anyConnectedLocked() const ORV_REQUIRES(gate->mutex);
    // After a change of the listed or watched transports.
    void transportsChangedLocked() ORV_REQUIRES(gate->mutex) { recipientsMade.reset(); }
};
