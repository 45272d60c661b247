// SignalHandler<Receiver>: connects itself to arbitrary signals of arbitrary
// objects and hands every emission to Receiver::signalEmitted as a list of
// variants.
//
// One framework connection per (object, signal), however many requests share
// it: requests are counted. Requests made by the receiver itself for its own
// bookkeeping ("internal" ones: notify signals, the destroyed signal) are
// counted apart from clients' requests, so that no client can drop them.
//
// Each connection carries its own callable, which holds the receiver's gate
// (SignalReceiverGate) and never the handler: an emission in flight on
// another thread may outlive the handler and the receiver, and finds the gate
// closed then.
//
// Thread safety: a handler lives in the thread it serves; connectTo,
// disconnectFrom and remove may be called from any thread (they take the
// handler's lock). Emissions are handled on the handler's thread (queued there
// from other threads), the destroyed signal on the emitting thread; no lock
// is held while the receiver runs.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvflathash.h"
#include "platform/base/orvlogging.h"
#include "platform/base/orvthreadsafety.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/values/orvvariant.h"
#include "publisher/orvparlonprotocol_p.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OrvParlonInternal {
// The method index of "destroyed(OrvObject*)" in OrvObject's meta-object,
// looked up once when the library is loaded.
extern const int destroyedSignalIndex;
} // namespace OrvParlonInternal

// What the threads that forward emissions share with the receiver: the lock
// of its tables, and whether it is still there. Owned jointly by the
// receiver, its handlers and every connection they made.
//
// Thread safety: every member may be used from any thread.
template<class Receiver>
class SignalReceiverGate
{
public:
    explicit SignalReceiverGate(Receiver *receiver) : m_receiver(receiver) {}
    SignalReceiverGate(const SignalReceiverGate &) = delete;
    SignalReceiverGate &operator=(const SignalReceiverGate &) = delete;

    // Guards the receiver's tables; never held while host code runs.
    OrvMutex mutex;

    // One call into the receiver: entered on construction, left by the
    // destructor, also when the receiver's work unwinds by an exception.
    class Entry
    {
    public:
        explicit Entry(SignalReceiverGate &gate) : m_gate(gate), m_receiver(gate.enter()) {}
        ~Entry()
        {
            if (m_receiver)
                m_gate.leave();
        }
        Entry(const Entry &) = delete;
        Entry &operator=(const Entry &) = delete;
        // The receiver, or null when the gate was closed.
        Receiver *receiver() const { return m_receiver; }

    private:
        SignalReceiverGate &m_gate;
        Receiver *const m_receiver;
    };

    // The receiver for one call, or null once it is closed. Each non-null
    // result is followed by leave() on the same thread; Entry does both.
    Receiver *enter() ORV_EXCLUDES(mutex)
    {
        OrvMutexLocker lock(mutex);
        if (m_receiver)
            m_calls.push_back({std::this_thread::get_id(), m_nextTicket++});
        return m_receiver;
    }
    void leave() ORV_EXCLUDES(mutex)
    {
        OrvMutexLocker lock(mutex);
        const std::thread::id self = std::this_thread::get_id();
        const auto it = std::find_if(m_calls.rbegin(), m_calls.rend(), [&](const Call &c) { return c.thread == self; });
        m_calls.erase(std::next(it).base());
        // Nearly always nobody waits: every emission passes here.
        if (m_waiting > 0)
            m_left.notify_all();
    }
    // The receiver, or null once closed; under `mutex`.
    Receiver *receiver() const ORV_REQUIRES(mutex) { return m_receiver; }

    // Returns when the calls that other threads were making at the time have
    // ended; calls begun since are not waited for. Without `mutex` held.
    void waitForCallsInFlight() ORV_EXCLUDES(mutex)
    {
        OrvMutexLocker lock(mutex);
        waitForEarlierCalls(lock);
    }
    // From the receiver's destructor, without `mutex` held: no call starts
    // from now on, and the calls running on other threads have ended when it
    // returns. (A call on this thread is the caller's own frame: it finds
    // the gate closed after its host code returns.)
    void close() ORV_EXCLUDES(mutex)
    {
        OrvMutexLocker lock(mutex);
        m_receiver = nullptr;
        waitForEarlierCalls(lock);
    }

private:
    struct Call
    {
        std::thread::id thread;
        unsigned long long ticket;
    };
    void waitForEarlierCalls(OrvMutexLocker &lock) ORV_REQUIRES(mutex)
    {
        const unsigned long long until = m_nextTicket;
        const std::thread::id self = std::this_thread::get_id();
        while (!std::none_of(m_calls.begin(), m_calls.end(),
                             [&](const Call &c) { return c.ticket < until && c.thread != self; })) {
            ++m_waiting;
            m_left.wait(lock);
            --m_waiting;
        }
    }

    std::condition_variable_any m_left;
    Receiver *m_receiver ORV_GUARDED_BY(mutex);
    std::vector<Call> m_calls ORV_GUARDED_BY(mutex); // calls in progress, once per nesting level
    unsigned long long m_nextTicket ORV_GUARDED_BY(mutex) = 0;
    int m_waiting ORV_GUARDED_BY(mutex) = 0; // threads in waitForEarlierCalls
};

template<class Receiver>
class SignalHandler : public OrvObject
{
public:
    using Gate = SignalReceiverGate<Receiver>;

    // Shares the receiver's gate.
    explicit SignalHandler(Receiver *receiver);
    ~SignalHandler() override;

    // One more client request for forwarding this signal of this object.
    void connectTo(const OrvObject *object, int signalIndex) { connect(object, &signalIndex, 1, false); }
    // One client request fewer; disconnects when no request is left.
    void disconnectFrom(const OrvObject *object, int signalIndex) { disconnect(object, signalIndex, false); }
    // The receiver's own requests, counted apart.
    void connectInternally(const OrvObject *object, int signalIndex) { connect(object, &signalIndex, 1, true); }
    // The same for several signals of one object, in one step.
    void connectInternally(const OrvObject *object, const int *signalIndices, std::size_t count)
    {
        connect(object, signalIndices, count, true);
    }
    // Drops every connection of this object.
    void remove(const OrvObject *object);

    // For tests and diagnostics: outstanding client requests for (object, signal), -1 when none recorded.
    int connectionCount(const OrvObject *object, int signalIndex) const;
    bool isConnected(const OrvObject *object, int signalIndex) const;

private:
    struct ConnectionPair
    {
        OrvMetaObject::Connection connection;
        int count = 0;         // client requests
        int internalCount = 0; // the receiver's own requests
    };
    // The connections of one object, by signal. An object has a few, so a
    // list searched in order: a table per object would cost two blocks and
    // a rehash for each of the thousands of objects registered.
    struct SignalConnection
    {
        int signalIndex;
        ConnectionPair pair;
    };
    using ObjectConnections = OrvList<SignalConnection>;
    using ArgumentTypes = std::shared_ptr<const OrvList<int>>;
    static const ConnectionPair *findPair(const ObjectConnections &connections, int signalIndex)
    {
        for (const SignalConnection &c : connections) {
            if (c.signalIndex == signalIndex)
                return &c.pair;
        }
        return nullptr;
    }
    // The entry of the signal, added when there is none.
    static typename ObjectConnections::iterator entryFor(ObjectConnections &connections, int signalIndex)
    {
        const auto it = std::find_if(connections.begin(), connections.end(),
                                     [&](const SignalConnection &c) { return c.signalIndex == signalIndex; });
        if (it != connections.end())
            return it;
        connections.push_back(SignalConnection{signalIndex, ConnectionPair()});
        return connections.end() - 1;
    }

    // The callable of one connection: turns the emission's arguments into
    // variants and hands them to the receiver, if it is still there.
    class ForwardingSlot final : public OrvPrivate::SlotObject
    {
    public:
        ForwardingSlot(std::shared_ptr<Gate> gate, const OrvObject *object, int signalIndex, ArgumentTypes types)
            : SlotObject(int(types->size())), m_gate(std::move(gate)), m_object(object), m_signalIndex(signalIndex),
              m_types(std::move(types))
        {
        }
        void call(OrvObject *, void **argumentData) override;
        OrvPrivate::QueuedArguments *copyArguments(void **argumentData) const override
        {
            OrvVariantList values;
            const bool copied = variants(argumentData, values);
            return new QueuedVariants(std::move(values), *m_types, copied);
        }

    private:
        // The emission's arguments as variants, copied; false (reported) when a copy threw.
        bool variants(void **argumentData, OrvVariantList &arguments) const;

        // The copies of a queued emission, laid out as call() reads them.
        class QueuedVariants final : public OrvPrivate::QueuedArguments
        {
        public:
            // Marks, in the unused result slot, copies that failed.
            static inline char copiesFailed = 0;

            QueuedVariants(OrvVariantList values, const OrvList<int> &types, bool copied) : m_values(std::move(values))
            {
                m_array.resize(types.size() + 1, nullptr);
                if (!copied)
                    m_array[0] = &copiesFailed;
                for (size_t i = 0; copied && i < m_values.size(); ++i)
                    m_array[i + 1] = types[i] == OrvMetaType::Variant ? static_cast<void *>(&m_values[i])
                                                                      : m_values[i].data();
                m_pointers = m_array.data();
            }

        private:
            OrvVariantList m_values;
            std::vector<void *> m_array;
        };

        const std::shared_ptr<Gate> m_gate;
        const OrvObject *const m_object;
        const int m_signalIndex;
        // Shared by the connections of every object of the class.
        const ArgumentTypes m_types;
    };

    void connect(const OrvObject *object, const int *signalIndices, std::size_t count, bool internal);
    void disconnect(const OrvObject *object, int signalIndex, bool internal);
    // The signal's argument types for the class, made once (then `made` is
    // set) and shared by the connections of all its objects.
    ArgumentTypes signalArgumentTypesLocked(const OrvMetaObject *metaObject, const OrvMetaMethod &signal,
                                            bool *made = nullptr) ORV_REQUIRES(m_mutex);
    // The C++ types of the signal's arguments that have no metatype, as
    // declared, for the caller to warn about.
    static std::vector<std::string> unregisteredTypeNames(const OrvMetaMethod &signal);

    Receiver *receiver;
    const std::shared_ptr<Gate> gate;
    // The handler's own tables; never held while host code runs. Taken
    // after the receiver's lock where both are held.
    mutable OrvMutex m_mutex;
    OrvHash<const OrvMetaObject *, OrvHash<int, ArgumentTypes>> signalArgumentTypes ORV_GUARDED_BY(m_mutex);
    // One entry per object with a connection: flat, as a registration makes one.
    OrvFlatHash<const OrvObject *, ObjectConnections> connectionsCounter ORV_GUARDED_BY(m_mutex);
};

template<class Receiver>
SignalHandler<Receiver>::SignalHandler(Receiver *receiver)
    : OrvObject(nullptr), receiver(receiver), gate(receiver->gate)
{
    // An object being destroyed reports OrvObject's meta-object, so the
    // destroyed signal's types must be known for it from the start.
    const OrvMetaObject &base = OrvObject::staticMetaObject();
    OrvMutexLocker lock(m_mutex);
    signalArgumentTypesLocked(&base, base.method(OrvParlonInternal::destroyedSignalIndex));
}

template<class Receiver>
SignalHandler<Receiver>::~SignalHandler()
{
    OrvMutexLocker lock(m_mutex);
    for (auto &[object, connections] : connectionsCounter) {
        for (SignalConnection &c : connections)
            OrvObject::disconnect(c.pair.connection);
    }
}

template<class Receiver>
void SignalHandler<Receiver>::connect(const OrvObject *object, const int *signalIndices, std::size_t count,
                                      bool internal)
{
    const OrvMetaObject *metaObject = object->metaObject();
    std::size_t valid = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (metaObject->method(signalIndices[k]).isValid())
            ++valid;
        else
            orvWarning(OrvParlonWarnings::cannotFindSignal, signalIndices[k], metaObject->className());
    }
    if (!valid)
        return;
    // Written after unlocking: a log handler is host code.
    std::vector<std::string> unregisteredTypes;
    std::vector<int> failed;
    {
        OrvMutexLocker lock(m_mutex);
        // Looked up once for all of them.
        ObjectConnections &connections = connectionsCounter[object];
        connections.reserve(connections.size() + valid);
        for (std::size_t k = 0; k < count; ++k) {
            const int signalIndex = signalIndices[k];
            const OrvMetaMethod signal = metaObject->method(signalIndex);
            if (!signal.isValid())
                continue;
            ConnectionPair &pair = entryFor(connections, signalIndex)->pair;
            if (pair.connection) {
                ++(internal ? pair.internalCount : pair.count);
                continue;
            }
            bool firstOfClass = false;
            ArgumentTypes types = signalArgumentTypesLocked(metaObject, signal, &firstOfClass);
            // Automatic: an emission on another thread than the handler's is
            // forwarded on the handler's, so a transport is called there. The
            // destroyed signal alone is handled where it is emitted: the object is
            // described while half alive, and one that moved to another thread
            // since would be freed before a queued call ran.
            const bool destroyed = signalIndex == OrvParlonInternal::destroyedSignalIndex;
            pair.connection = OrvObject::connect(
                object, signal.methodIndex(), this,
                OrvPrivate::makeSlotObject<ForwardingSlot>(gate, object, signalIndex, std::move(types)),
                destroyed ? Orv::DirectConnection : Orv::AutoConnection);
            if (pair.connection) {
                pair.count = internal ? 0 : 1;
                pair.internalCount = internal ? 1 : 0;
                // Warned about once per class, with its first connection.
                if (firstOfClass) {
                    std::vector<std::string> names = unregisteredTypeNames(signal);
                    unregisteredTypes.insert(unregisteredTypes.end(), names.begin(), names.end());
                }
            } else {
                if (firstOfClass)
                    signalArgumentTypes[metaObject].erase(signal.methodIndex());
                failed.push_back(signalIndex);
            }
        }
    }
    for (const int signalIndex : failed) {
        const OrvMetaMethod signal = metaObject->method(signalIndex);
        orvWarning() << OrvParlonWarnings::connectFailed << object << signal.name() << signal.methodSignature();
    }
    for (const std::string &declared : unregisteredTypes)
        orvWarning(OrvParlonWarnings::unregisteredArgumentType, declared.c_str());
}

template<class Receiver>
void SignalHandler<Receiver>::disconnect(const OrvObject *object, int signalIndex, bool internal)
{
    OrvMutexLocker lock(m_mutex);
    ObjectConnections &connections = connectionsCounter[object];
    const auto entry = entryFor(connections, signalIndex);
    ConnectionPair &pair = entry->pair;
    if (internal) {
        if (pair.internalCount > 0)
            --pair.internalCount;
    } else if (pair.count > 0) {
        // A client can only take back its own requests; the receiver's stay.
        --pair.count;
    }
    if ((pair.count > 0 || pair.internalCount > 0) && pair.connection)
        return;
    OrvObject::disconnect(pair.connection);
    connections.erase(entry);
    if (connections.empty())
        connectionsCounter.erase(object);
}

template<class Receiver>
void SignalHandler<Receiver>::remove(const OrvObject *object)
{
    OrvMutexLocker lock(m_mutex);
    auto it = connectionsCounter.find(object);
    if (it == connectionsCounter.end())
        return;
    ObjectConnections connections = std::move(it->second);
    connectionsCounter.erase(it);
    for (SignalConnection &c : connections)
        OrvObject::disconnect(c.pair.connection);
}

template<class Receiver>
int SignalHandler<Receiver>::connectionCount(const OrvObject *object, int signalIndex) const
{
    OrvMutexLocker lock(m_mutex);
    auto it = connectionsCounter.find(object);
    if (it == connectionsCounter.end())
        return -1;
    const ConnectionPair *pair = findPair(it->second, signalIndex);
    return pair ? pair->count : -1;
}

template<class Receiver>
bool SignalHandler<Receiver>::isConnected(const OrvObject *object, int signalIndex) const
{
    OrvMutexLocker lock(m_mutex);
    auto it = connectionsCounter.find(object);
    if (it == connectionsCounter.end())
        return false;
    const ConnectionPair *pair = findPair(it->second, signalIndex);
    return pair && bool(pair->connection);
}

template<class Receiver>
typename SignalHandler<Receiver>::ArgumentTypes SignalHandler<Receiver>::signalArgumentTypesLocked(
    const OrvMetaObject *metaObject, const OrvMetaMethod &signal, bool *made)
{
    ArgumentTypes &types = signalArgumentTypes[metaObject][signal.methodIndex()];
    if (!types) {
        if (made)
            *made = true;
        auto made = std::make_shared<OrvList<int>>();
        made->reserve(size_t(signal.parameterCount()));
        for (int i = 0; i < signal.parameterCount(); ++i)
            made->push_back(signal.parameterType(i));
        types = std::move(made);
    }
    return types;
}

template<class Receiver>
std::vector<std::string> SignalHandler<Receiver>::unregisteredTypeNames(const OrvMetaMethod &signal)
{
    std::vector<std::string> unregistered;
    const OrvList<OrvByteArray> names = signal.parameterNames();
    for (int i = 0; i < signal.parameterCount(); ++i) {
        if (signal.parameterType(i) != 0)
            continue;
        // The C++ type, as declared, with the parameter's name when it has one.
        std::string declared = signal.parameterTypeName(i).toStdString();
        if (i < int(names.size()) && !names[size_t(i)].isEmpty())
            declared += " " + names[size_t(i)].toStdString();
        unregistered.push_back(std::move(declared));
    }
    return unregistered;
}

template<class Receiver>
bool SignalHandler<Receiver>::ForwardingSlot::variants(void **argumentData, OrvVariantList &arguments) const
{
    try {
        // The copies are host code, run inside the host's emission, which
        // must not see what they throw.
        arguments.reserve(m_types->size());
        const OrvList<int> &types = *m_types;
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i] == OrvMetaType::Variant)
                arguments.push_back(*static_cast<const OrvVariant *>(argumentData[i + 1]));
            else
                arguments.push_back(OrvVariant(OrvMetaType(types[i]), argumentData[i + 1]));
        }
    } catch (...) {
        Receiver::forwardingThrew(m_object, m_signalIndex);
        return false;
    }
    return true;
}

template<class Receiver>
void SignalHandler<Receiver>::ForwardingSlot::call(OrvObject *, void **argumentData)
{
    // A queued emission whose copies failed was reported where it was made.
    if (argumentData[0] == &QueuedVariants::copiesFailed)
        return;
    const typename Gate::Entry entry(*m_gate);
    Receiver *target = entry.receiver();
    if (!target)
        return;
    // Plain arguments are read where they lie; the others are copied first,
    // since the host code that forwarding them runs may change the originals.
    if (target->signalEmittedInPlace(m_object, m_signalIndex, argumentData, *m_types))
        return;
    OrvVariantList arguments;
    if (variants(argumentData, arguments))
        target->signalEmitted(m_object, m_signalIndex, arguments);
}
