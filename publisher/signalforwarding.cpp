// Signal forwarding: what an emission of a published object becomes.
#include "channel/orvparlonabstracttransport.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"

using namespace OrvParlonProtocol;

namespace OrvParlonInternal {

// Looked up once when the library is loaded.
const int destroyedSignalIndex = OrvObject::staticMetaObject().indexOfSignal("destroyed(OrvObject*)");

int memberOffset()
{
    static const int offset = OrvObject::staticMetaObject().methodCount();
    return offset;
}

} // namespace OrvParlonInternal

SignalHandler<OrvMetaObjectPublisher> &OrvMetaObjectPublisher::signalHandlerFor(const OrvObject *object)
{
    std::lock_guard lock(tableMutex);
    OrvThread *thread = object->thread();
    auto it = signalHandlersByThread.find(thread);
    if (it != signalHandlersByThread.end())
        return it->second;
    auto inserted = signalHandlersByThread.emplace(std::piecewise_construct, std::forward_as_tuple(thread),
                                                   std::forward_as_tuple(this));
    SignalHandler<OrvMetaObjectPublisher> &handler = inserted.first->second;
    handler.moveToThread(thread);
    return handler;
}

void OrvMetaObjectPublisher::signalEmitted(const OrvObject *object, int signalIndex, const OrvVariantList &arguments)
{
    std::lock_guard lock(tableMutex);
    if (!channel || connectedTransports().empty()) {
        if (signalIndex == OrvParlonInternal::destroyedSignalIndex)
            objectDestroyed(object);
        return;
    }
    if (auto it = notifySignalProperties.find(object); it != notifySignalProperties.end() && it->second.count(signalIndex)) {
        pendingUpdates[object].signalArguments[signalIndex] = arguments;
        startPropertyUpdateTimer(false);
        return;
    }
    OrvString id;
    if (auto it = idsByObject.find(object); it != idsByObject.end())
        id = it->second;
    OrvJsonObject message;
    message.insert(keys.object, id);
    message.insert(keys.signal, signalIndex);
    if (!arguments.empty())
        message.insert(keys.args, wrapList(arguments, nullptr, id));
    message.insert(keys.type, int(TypeSignal));

    if (auto it = wrappedById.find(id); it != wrappedById.end()) {
        const OrvList<OrvParlonAbstractTransport *> transports = it->second.transports;
        for (OrvParlonAbstractTransport *transport : transports)
            transport->sendMessage(message);
    } else {
        broadcastMessage(message);
    }
    if (signalIndex == OrvParlonInternal::destroyedSignalIndex)
        objectDestroyed(object);
}
