// SignalHandler<Receiver>: connects itself to arbitrary signals of arbitrary
// objects and hands every emission to Receiver::signalEmitted as a list of
// variants.
//
// One framework connection per (object, signal), however many requests share
// it: requests are counted. Requests made by the receiver itself for its own
// bookkeeping ("internal" ones: notify signals, the destroyed signal) are
// counted apart from clients' requests, so that no client can drop them.
//
// The handler declares no members of its own; emissions arrive in
// orv_metacall with the member index OrvObject's method count + signal index.
//
// Thread safety: a handler lives in the thread it serves; connectTo,
// disconnectFrom and remove may be called from any thread (the receiver
// serialises them with its lock). Emissions are handled on the emitting
// thread, under the receiver's lock, which is the handler's thread unless the
// object moved since it was connected.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvobject.h"
#include "platform/values/orvvariant.h"
#include "publisher/orvparlonprotocol_p.h"

#include <mutex>

namespace OrvParlonInternal {
// The method index of "destroyed(OrvObject*)" in OrvObject's meta-object,
// looked up once when the library is loaded.
extern const int destroyedSignalIndex;
// OrvObject's method count: connections target memberOffset + signal index.
int memberOffset();
} // namespace OrvParlonInternal

template<class Receiver>
class SignalHandler : public OrvObject
{
public:
    explicit SignalHandler(Receiver *receiver);
    ~SignalHandler() override;

    // One more client request for forwarding this signal of this object.
    void connectTo(const OrvObject *object, int signalIndex) { connect(object, signalIndex, false); }
    // One client request fewer; disconnects when no request is left.
    void disconnectFrom(const OrvObject *object, int signalIndex) { disconnect(object, signalIndex, false); }
    // The receiver's own requests, counted apart.
    void connectInternally(const OrvObject *object, int signalIndex) { connect(object, signalIndex, true); }
    // Drops every connection of this object.
    void remove(const OrvObject *object);

    int orv_metacall(OrvMetaObject::Call call, int methodId, void **arguments) override;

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

    void connect(const OrvObject *object, int signalIndex, bool internal);
    void disconnect(const OrvObject *object, int signalIndex, bool internal);
    void dispatch(const OrvObject *object, int signalIndex, void **argumentData);
    void setupSignalArgumentTypes(const OrvMetaObject *metaObject, const OrvMetaMethod &signal);

    Receiver *receiver;
    OrvHash<const OrvMetaObject *, OrvHash<int, OrvList<int>>> signalArgumentTypes;
    OrvHash<const OrvObject *, OrvHash<int, ConnectionPair>> connectionsCounter;
};

template<class Receiver>
SignalHandler<Receiver>::SignalHandler(Receiver *receiver) : OrvObject(nullptr), receiver(receiver)
{
    // An object being destroyed reports OrvObject's meta-object, so the
    // destroyed signal's types must be known for it from the start.
    const OrvMetaObject &base = OrvObject::staticMetaObject();
    setupSignalArgumentTypes(&base, base.method(OrvParlonInternal::destroyedSignalIndex));
}

template<class Receiver>
SignalHandler<Receiver>::~SignalHandler()
{
    for (auto &[object, pairs] : connectionsCounter) {
        for (auto &[index, pair] : pairs)
            OrvObject::disconnect(pair.connection);
    }
}

template<class Receiver>
void SignalHandler<Receiver>::connect(const OrvObject *object, int signalIndex, bool internal)
{
    const OrvMetaObject *metaObject = object->metaObject();
    const OrvMetaMethod signal = metaObject->method(signalIndex);
    if (!signal.isValid()) {
        orvWarning(OrvParlonWarnings::cannotFindSignal, signalIndex, metaObject->className());
        return;
    }
    ConnectionPair &pair = connectionsCounter[object][signalIndex];
    if (pair.connection) {
        ++(internal ? pair.internalCount : pair.count);
        return;
    }
    // Direct, not automatic: an object that moved to another thread since
    // would otherwise have its emissions queued here, and its destroyed
    // signal handled after (or while) it is freed. The receiver's lock makes
    // handling on the emitting thread safe.
    pair.connection = OrvMetaObject::connect(object, signal.methodIndex(), this,
                                             OrvParlonInternal::memberOffset() + signalIndex,
                                             Orv::DirectConnection, nullptr);
    if (!pair.connection) {
        orvWarning() << OrvParlonWarnings::connectFailed << object << signal.name() << signal.methodSignature();
        return;
    }
    pair.count = internal ? 0 : 1;
    pair.internalCount = internal ? 1 : 0;
    setupSignalArgumentTypes(metaObject, signal);
}

template<class Receiver>
void SignalHandler<Receiver>::disconnect(const OrvObject *object, int signalIndex, bool internal)
{
    auto &pairs = connectionsCounter[object];
    ConnectionPair &pair = pairs[signalIndex];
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
    pairs.erase(signalIndex);
    if (pairs.empty())
        connectionsCounter.erase(object);
}

template<class Receiver>
void SignalHandler<Receiver>::remove(const OrvObject *object)
{
    auto it = connectionsCounter.find(object);
    if (it == connectionsCounter.end())
        return;
    auto pairs = std::move(it->second);
    connectionsCounter.erase(it);
    for (auto &[index, pair] : pairs)
        OrvObject::disconnect(pair.connection);
}

template<class Receiver>
int SignalHandler<Receiver>::connectionCount(const OrvObject *object, int signalIndex) const
{
    auto it = connectionsCounter.find(object);
    if (it == connectionsCounter.end())
        return -1;
    auto pairIt = it->second.find(signalIndex);
    return pairIt == it->second.end() ? -1 : pairIt->second.count;
}

template<class Receiver>
bool SignalHandler<Receiver>::isConnected(const OrvObject *object, int signalIndex) const
{
    auto it = connectionsCounter.find(object);
    if (it == connectionsCounter.end())
        return false;
    auto pairIt = it->second.find(signalIndex);
    return pairIt != it->second.end() && bool(pairIt->second.connection);
}

template<class Receiver>
void SignalHandler<Receiver>::setupSignalArgumentTypes(const OrvMetaObject *metaObject, const OrvMetaMethod &signal)
{
    auto &bySignal = signalArgumentTypes[metaObject];
    if (bySignal.count(signal.methodIndex()))
        return;
    OrvList<int> types;
    types.reserve(size_t(signal.parameterCount()));
    const OrvList<OrvByteArray> names = signal.parameterNames();
    for (int i = 0; i < signal.parameterCount(); ++i) {
        const int type = signal.parameterType(i);
        if (type == 0) {
            // The C++ type, as declared, with the parameter's name when it has one.
            std::string declared = signal.parameterTypeName(i).toStdString();
            if (i < int(names.size()) && !names[size_t(i)].isEmpty())
                declared += " " + names[size_t(i)].toStdString();
            orvWarning(OrvParlonWarnings::unregisteredArgumentType, declared.c_str());
        }
        types.push_back(type);
    }
    bySignal.emplace(signal.methodIndex(), std::move(types));
}

template<class Receiver>
int SignalHandler<Receiver>::orv_metacall(OrvMetaObject::Call call, int methodId, void **arguments)
{
    methodId = OrvObject::orv_metacall(call, methodId, arguments);
    if (call != OrvMetaObject::InvokeMetaMethod || methodId < 0)
        return methodId;
    dispatch(sender(), methodId, arguments);
    return -1;
}

template<class Receiver>
void SignalHandler<Receiver>::dispatch(const OrvObject *object, int signalIndex, void **argumentData)
{
    if (!object)
        return;
    // Emissions arrive on this handler's thread; the receiver's tables are shared.
    std::lock_guard lock(receiver->tableMutex);
    OrvVariantList arguments;
    {
        auto classIt = signalArgumentTypes.find(object->metaObject());
        if (classIt == signalArgumentTypes.end())
            return;
        auto signalIt = classIt->second.find(signalIndex);
        if (signalIt == classIt->second.end())
            return;
        const OrvList<int> &types = signalIt->second;
        arguments.reserve(types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i] == OrvMetaType::Variant)
                arguments.push_back(*static_cast<const OrvVariant *>(argumentData[i + 1]));
            else
                arguments.push_back(OrvVariant(OrvMetaType(types[i]), argumentData[i + 1]));
        }
    }
    receiver->signalEmitted(object, signalIndex, arguments);
}
