// Sequences of operations against a channel, as hosts and clients mix them:
// init, idle, calls by name and by index with edge values and references to
// ids the host handed out, subscriptions, property writes, host-side
// emissions, promises finished and cancelled, clients connected,
// disconnected, added and removed, objects deregistered and registered
// again (also under several ids), the settings changed; getters, methods and
// conversions that throw; and a worker thread whose object emits, wraps new
// objects and changes properties while the channel's thread goes on. After
// each input: every init or call with an id, on a known object, from a
// connected client, was answered exactly once on that client with that id,
// and the host sent only signals, property updates and responses.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "channel/orvparlonabstracttransport.h"
#include "platform/base/orvlogging.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/asyncobjects.h"
#include "tests/support/hostobjects.h"
#include "tests/support/testobjects.h"
#include "tests/support/throwingobjects.h"
#include "tests/support/wrappedobjects.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;

// ORV_FUZZ_TRACE=1 prints each operation and message, to read a finding.
const bool tracing = std::getenv("ORV_FUZZ_TRACE") != nullptr;
void trace(const std::string &line)
{
    if (tracing)
        std::fprintf(stderr, "%s\n", line.c_str());
}
std::string text(const OrvJsonObject &message)
{
    return std::string(OrvJsonDocument::serialize(message, OrvJsonDocument::Compact).view());
}

class FuzzClient : public OrvParlonAbstractTransport
{
    ORV_OBJECT(FuzzClient, OrvParlonAbstractTransport)
public:
    void sendMessage(const OrvJsonObject &message) override
    {
        const int type = message.value(keys.type).toInt(-1);
        trace("  sent to client " + std::to_string(reinterpret_cast<std::uintptr_t>(this) % 997) + ": "
              + text(message));
        if (type != 1 && type != 2 && type != 10)
            fail("the host sent a message of type " + std::to_string(type));
        if (type == 10)
            ++answers[message.value(keys.id).toInt(-1)];
        // Wrapped ids become targets and arguments of later calls.
        if (type == 10 && message.value(keys.data).isObject()) {
            const OrvString id = message.value(keys.data).toObject().value(keys.id).toString();
            if (!id.isEmpty())
                handedOut->push_back(id.toStdString());
        }
    }
    [[noreturn]] static void fail(const std::string &why)
    {
        std::fprintf(stderr, "operations_fuzz: %s\n", why.c_str());
        std::abort();
    }

    std::map<int, int> answers;
    // Ids that must be answered exactly once. They stay here when the client is disconnected, so
    // an answer is still due then.
    std::vector<int> expected;
    // The input's one list, shared by its clients: an id given to one can be used by another. It
    // must be set before the client is connected, as sendMessage() doesn't check it for null.
    std::vector<std::string> *handedOut = nullptr;
};

const char *const names[] = {"reset",
                             "load",
                             "resize",
                             "add",
                             "echo",
                             "touch",
                             "setVariant",
                             "setValues",
                             "setOptionsSlot",
                             "takeUnregistered",
                             "deleteLater",
                             "readyNumber",
                             "number",
                             "text",
                             "done",
                             "opaque",
                             "canceledNumber",
                             "plain",
                             "createNode",
                             "keptNode",
                             "ping",
                             "makeChild",
                             "nodeLater",
                             "child",
                             "reset(int)",
                             "nothing",
                             "",
                             "boom",
                             "boomOdd",
                             "pick",
                             "takeExplosive",
                             "makeExplosive",
                             "explosiveLater",
                             "fragileChild",
                             "fakeFuture"};

// The ids a target is drawn from; "gone" names nothing until something is registered under it.
const char *const targets[] = {"object", "async", "factory", "counter", "source", "thrower", "worker", "gone"};
constexpr int targetCount = int(std::size(targets));

OrvJsonValue edgeValue(FuzzedDataProvider &input, const std::vector<std::string> &handedOut, int depth = 0)
{
    switch (input.ConsumeIntegralInRange(0, 11)) {
    case 0:
        return OrvJsonValue(0);
    case 1:
        return OrvJsonValue(-1);
    case 2:
        return OrvJsonValue(double(std::numeric_limits<int>::max()) + (input.ConsumeBool() ? 1 : 0));
    case 3:
        return OrvJsonValue(double(std::numeric_limits<int>::min()) - (input.ConsumeBool() ? 1 : 0));
    case 4:
        return OrvJsonValue(input.ConsumeBool() ? 1e300 : 0.5);
    case 5:
        return OrvJsonValue(OrvString::fromUtf8(input.ConsumeRandomLengthString(16)));
    case 6:
        return OrvJsonValue(input.ConsumeBool());
    case 7:
        return OrvJsonValue(OrvJsonValue::Null);
    case 8: {
        OrvJsonArray array;
        if (depth < 3) {
            for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n)
                array.append(edgeValue(input, handedOut, depth + 1));
        }
        return array;
    }
    case 9:
    case 10: {
        // A reference to an id the host handed out, or to a registered one.
        OrvJsonObject reference;
        reference.insert(keys.objectMarker, true);
        const std::string id = !handedOut.empty() && input.ConsumeBool()
                                   ? handedOut[input.ConsumeIntegralInRange<size_t>(0, handedOut.size() - 1)]
                                   : targets[input.ConsumeIntegralInRange(0, targetCount - 1)];
        reference.insert(keys.id, OrvString::fromUtf8(id));
        return reference;
    }
    default:
        return OrvJsonValue(input.ConsumeIntegral<int>());
    }
}

// The thread of the worker's objects, made once for the whole run.
OrvThread &workerThread()
{
    static OrvThread *thread = [] {
        auto *t = new OrvThread;
        t->start();
        return t;
    }();
    return *thread;
}

// Runs `work` on the worker thread and waits for it.
void onWorker(std::function<void()> work)
{
    std::promise<void> done;
    workerThread().post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

struct Host
{
    Host()
    {
        registerThrowingTypes();
        onWorker([this] { worker = new WrapNode; });
        channel->registerObject("object", &object);
        channel->registerObject("async", &async);
        channel->registerObject("factory", &factory);
        channel->registerObject("counter", &counter);
        channel->registerObject("source", &source);
        channel->registerObject("thrower", &thrower);
        channel->registerObject("worker", worker);
        // Clients may delete only what nobody owns: the host keeps its
        // factory's nodes and the source's member.
        channel->setClientDeletion(OrvParlon::DeleteParentlessWrapped);
    }
    ~Host()
    {
        onWorker([this] { delete worker; });
    }
    OrvObject *byIndex(int k)
    {
        OrvObject *const objects[] = {&object, &async, &factory, &counter, &source, &thrower, worker};
        return objects[k];
    }
    // The object an id names now, registered or wrapped; null when none.
    OrvObject *resolve(const std::string &id)
    {
        const OrvString key = OrvString::fromUtf8(id);
        const OrvHash<OrvString, OrvObject *> registered = channel->registeredObjects();
        if (auto it = registered.find(key); it != registered.end() && it->second)
            return it->second;
        return OrvPublisherTableView(*channel).wrappedObject(key);
    }
    // Known to the publisher now: registered or wrapped.
    bool known(const std::string &id) { return resolve(id) != nullptr; }

    TestObject object;
    AsyncObject async;
    WrapFactory factory;
    TestCounter counter;
    NodeSource source;
    ThrowingObject thrower;
    WrapNode *worker = nullptr; // lives on the worker thread
    // Guarded pointers: a node that a client has deleted reads as null, so the delete at the end
    // of the input does nothing for it.
    std::vector<OrvPointer<WrapNode>> orphans;
    // Held by pointer so that the harness can destroy the channel while the objects still exist.
    std::unique_ptr<OrvParlon> channel = std::make_unique<OrvParlon>();
};

} // namespace

ORV_REFLECT(FuzzClient);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        orvInstallMessageHandler([](OrvMsgType, const OrvMessageLogContext &, const OrvString &) {});
        return true;
    }();
    (void)quiet;
    FuzzedDataProvider input(data, size);
    std::vector<std::string> handedOut;
    Host host;
    struct Slot
    {
        std::unique_ptr<FuzzClient> client;
        bool connected = false;
    };
    std::array<Slot, 3> slots;
    int nextId = 1;
    const auto request = [&](Slot &slot, OrvJsonObject message, const std::string &object) {
        const int id = nextId++;
        message.insert(keys.id, id);
        // Counted when it must be answered: from a connected client, on a known object.
        if (slot.connected && (object.empty() || host.known(object)))
            slot.client->expected.push_back(id);
        trace("request from client " + std::to_string(reinterpret_cast<std::uintptr_t>(slot.client.get()) % 997)
              + (slot.connected ? "" : " (not connected)") + ": " + text(message));
        slot.client->messageReceived(message, slot.client.get());
    };

    for (int step = 0; step < 48 && input.remaining_bytes() > 0; ++step) {
        Slot &slot = slots[input.ConsumeIntegralInRange<size_t>(0, slots.size() - 1)];
        const int operation = input.ConsumeIntegralInRange(0, 21);
        if (!slot.client && operation > 1) {
            slot.client = std::make_unique<FuzzClient>();
            slot.client->handedOut = &handedOut;
        }
        const std::string target = !handedOut.empty() && input.ConsumeBool()
                                       ? handedOut[input.ConsumeIntegralInRange<size_t>(0, handedOut.size() - 1)]
                                       : std::string(targets[input.ConsumeIntegralInRange(0, targetCount - 1)]);
        OrvJsonObject message;
        trace("operation " + std::to_string(operation) + " on " + target);
        switch (operation) {
        case 0: // a client removed
            // The worker may be sending to it: a host disconnects a transport
            // before destroying it, or destroys it when no other thread sends.
            onWorker([] {});
            if (slot.client) {
                for (int id : slot.client->expected) {
                    if (slot.client->answers[id] > 1)
                        FuzzClient::fail("request answered twice");
                }
            }
            slot.client.reset();
            slot.connected = false;
            break;
        case 1: // a client added
            if (!slot.client) {
                slot.client = std::make_unique<FuzzClient>();
                slot.client->handedOut = &handedOut;
            }
            [[fallthrough]];
        case 2:
            host.channel->connectTo(slot.client.get());
            slot.connected = true;
            break;
        case 3:
            host.channel->disconnectFrom(slot.client.get());
            slot.connected = false;
            break;
        case 4:
            message.insert(keys.type, 3);
            request(slot, message, std::string());
            break;
        case 5:
            slot.client->messageReceived(OrvJsonObject{{"type", 4}}, slot.client.get());
            break;
        case 6:
        case 7:
        case 8: { // invoke by name or by index
            message.insert(keys.type, 6);
            message.insert(keys.object, OrvString::fromUtf8(target));
            const char *name = names[input.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
            if (operation == 8) {
                const int index = input.ConsumeIntegralInRange(-1, 30);
                // fromWorker() waits for a release the harness never gives,
                // under whichever id the object is reached.
                if (index == 9 && host.resolve(target) == &host.async)
                    break;
                message.insert(keys.method, index);
            } else {
                message.insert(keys.method, OrvString::fromUtf8(name));
            }
            OrvJsonArray args;
            for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n)
                args.append(edgeValue(input, handedOut));
            message.insert(keys.args, args);
            request(slot, message, target);
            break;
        }
        case 9:
        case 10:
            message.insert(keys.type, operation == 9 ? 7 : 8);
            message.insert(keys.object, OrvString::fromUtf8(target));
            message.insert(keys.signal, input.ConsumeIntegralInRange(-1, 26));
            slot.client->messageReceived(message, slot.client.get());
            break;
        case 11:
            message.insert(keys.type, 9);
            message.insert(keys.object, OrvString::fromUtf8(target));
            message.insert(keys.property, input.ConsumeIntegralInRange(-1, 10));
            message.insert(keys.value, edgeValue(input, handedOut));
            slot.client->messageReceived(message, slot.client.get());
            break;
        case 12: // host-side emissions
            switch (input.ConsumeIntegralInRange(0, 4)) {
            case 0:
                host.object.setCount(input.ConsumeIntegral<int>());
                break;
            case 1:
                host.object.valuesChanged(input.ConsumeIntegral<int>(), "v");
                break;
            case 2:
                host.object.setBindableValue(input.ConsumeIntegral<int>());
                break;
            case 3:
                host.counter.setCount(input.ConsumeIntegral<int>());
                break;
            default:
                host.factory.nodeSent(host.factory.keptNode());
                break;
            }
            break;
        case 13: // promises finished
            switch (input.ConsumeIntegralInRange(0, 4)) {
            case 4: {
                // Parentless: a client may delete it; the host deletes what is left.
                auto *node = new WrapNode;
                host.orphans.emplace_back(node);
                host.source.nodePromise.addResult(node);
                host.source.nodePromise.finish();
                break;
            }
            case 0:
                host.async.numberPromise.addResult(input.ConsumeIntegral<int>());
                host.async.numberPromise.finish();
                break;
            case 1:
                host.async.textPromise.addResult(OrvString("t"));
                host.async.textPromise.finish();
                break;
            case 2:
                host.async.donePromise.finish();
                break;
            default:
                host.async.opaquePromise.addResult(AsyncUnregistered{1});
                host.async.opaquePromise.finish();
                break;
            }
            break;
        case 14: // and cancelled
            host.async.numberPromise.cancel();
            host.async.numberPromise.finish();
            host.async.textPromise.cancel();
            host.async.textPromise.finish();
            break;
        case 15: // deregistered
            host.channel->deregisterObject(host.byIndex(input.ConsumeIntegralInRange(0, 6)));
            break;
        case 16: { // registered again, under its id, another's, or "gone"
            const int k = input.ConsumeIntegralInRange(0, 6);
            host.channel->registerObject(targets[input.ConsumeIntegralInRange(0, targetCount - 1)], host.byIndex(k));
            break;
        }
        case 17:
            host.channel->setBlockUpdates(input.ConsumeBool());
            break;
        case 18:
            host.channel->setPropertyUpdateInterval(input.ConsumeIntegralInRange(-1, 2));
            break;
        case 19:
            host.channel->setClientDeletion(input.ConsumeBool() ? OrvParlon::DeleteParentlessWrapped
                                                                : OrvParlon::DeleteNone);
            break;
        case 20: { // the worker emits, wraps and changes, while this thread goes on
            WrapNode *worker = host.worker;
            const int what = input.ConsumeIntegralInRange(0, 2);
            const int value = input.ConsumeIntegral<int>();
            workerThread().post([worker, what, value] {
                if (what == 0)
                    worker->carried(worker->makeChild());
                else if (what == 1)
                    worker->ping();
                else
                    worker->setValue(value);
            });
            break;
        }
        default: // host code that throws
            switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0:
                host.thrower.throwOnRead = input.ConsumeBool();
                break;
            case 1:
                Explosive::armed = input.ConsumeBool();
                break;
            case 2:
                host.thrower.sent(host.thrower.fragileChild());
                break;
            default:
                host.thrower.fragileChanged(input.ConsumeIntegral<int>());
                break;
            }
            break;
        }
        if (input.ConsumeBool())
            OrvThread::currentThread()->processEvents();
    }

    // The worker's work is done; pending calls end: the promises finish
    // cancelled, deferred deletions run.
    onWorker([] {});
    Explosive::armed = false;
    // The thrower's descendants (fragileChild()) hold promises of their own.
    OrvList<ThrowingObject *> throwers{&host.thrower};
    for (size_t k = 0; k < throwers.size(); ++k) {
        for (OrvObject *child : throwers[k]->children()) {
            if (auto *t = orvobject_cast<ThrowingObject *>(child))
                throwers.push_back(t);
        }
    }
    for (ThrowingObject *t : throwers) {
        t->explosivePromise.cancel();
        t->explosivePromise.finish();
    }
    host.async.numberPromise.cancel();
    host.async.numberPromise.finish();
    host.source.nodePromise.cancel();
    host.source.nodePromise.finish();
    host.async.textPromise.cancel();
    host.async.textPromise.finish();
    host.async.donePromise.cancel();
    host.async.donePromise.finish();
    host.async.opaquePromise.cancel();
    host.async.opaquePromise.finish();
    OrvThread::currentThread()->processEvents();
    OrvThread::currentThread()->processEvents();
    for (Slot &slot : slots) {
        if (!slot.client)
            continue;
        for (int id : slot.client->expected) {
            const int count = slot.client->answers[id];
            if (count != 1)
                FuzzClient::fail("request " + std::to_string(id) + " answered " + std::to_string(count) + " times");
            slot.client->answers.erase(id);
        }
        for (const auto &[id, count] : slot.client->answers) {
            if (count > 0)
                FuzzClient::fail("a response to request " + std::to_string(id) + ", which needed none");
        }
    }
    host.channel.reset();
    for (const OrvPointer<WrapNode> &orphan : host.orphans)
        delete orphan.data();
    return 0;
}
