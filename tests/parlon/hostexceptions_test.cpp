// Host code that throws: at every call into host code the module catches
// what it throws, logs one warning naming what ran, fails that one request
// (or gives that one value as null) and goes on serving.
#include "channel/orvparlon.h"
#include "platform/object/orvmetaobject.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/throwingobjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using OrvParlonProtocol::TypePropertyUpdate;
using OrvParlonProtocol::TypeSignal;

// One published ThrowingObject, "thrower", behind a channel on a recording transport.
struct ThrowingHost
{
    // The channel is declared after the transport and the object it uses, so it is destroyed
    // before them. `named` comes later still, because its initializer needs the address of a
    // constructed `object`.
    RecordingTransport transport;
    ThrowingObject object;
    std::unique_ptr<OrvParlon> channel;

    ThrowingHost() { open(); }

    // The object a warning names, by the logger's form; the published one unless a row says otherwise.
    std::string named = printed(&object);

    // Puts a new channel on the same transport and object and registers the object under the same
    // name. It runs from the constructor and again after a row has given its channel away;
    // assigning to `channel` deletes the one still held, if there is one.
    void open()
    {
        channel = std::make_unique<OrvParlon>();
        channel->connectTo(&transport);
        channel->registerObject("thrower", &object);
    }
    // Uses id 0, which call() never hands out because its ids start at 1, so an answer to init
    // cannot pass for the answer to a call. The "data" of the result maps each object's name to
    // its description.
    OrvJsonObject init()
    {
        transport.deliver(R"({"type":3,"id":0})");
        return transport.lastResponse();
    }
    // The "data" of the answer to a call; undefined when none came.
    OrvJsonValue call(const char *method, const char *args)
    {
        // The counter is shared by all hosts in the process, so no two calls carry the same id and
        // an older answer still on the transport is not taken for the new one.
        static int nextId = 1;
        const int id = nextId++;
        // `method` and `args` are pasted in as raw JSON. A method index goes in as bare digits, a
        // name must bring its own quotes, as in R"("boom")", and `args` must be a complete array
        // such as [2,3].
        const std::string message = std::string(R"({"type":6,"object":"thrower","method":)") + method + R"(,"args":)"
                                    + args + R"(,"id":)" + std::to_string(id) + "}";
        transport.deliver(message.c_str());
        const OrvJsonObject response = transport.lastResponse();
        // The last response may belong to an earlier request, so the ids are compared. A missing
        // or non-numeric id reads as -1, which no call uses. Undefined thus means "not answered",
        // which differs from an answer whose data is null.
        if (response.value("id").toInt(-1) != id)
            return OrvJsonValue(OrvJsonValue::Undefined);
        return response.value("data");
    }
    // The value of property `name` in the description `info`.
    static OrvJsonValue describedProperty(const OrvJsonObject &info, const char *name)
    {
        // Each property entry is an array with the name at position 1 and the value at position 3.
        // A property that is not described gives undefined, so a test expecting null also proves
        // that the entry is there.
        for (const OrvJsonValue &entry : info.value("properties").toArray()) {
            if (entry.toArray().at(1).toString() == OrvString(name))
                return entry.toArray().at(3);
        }
        return OrvJsonValue(OrvJsonValue::Undefined);
    }
    int methodIndex(const char *signature) const { return object.metaObject()->indexOfMethod(signature); }
    int signalIndex(const char *signature) const { return object.metaObject()->indexOfSignal(signature); }
    // Sends the signal by its index, looked up from the signature, so the rows do not depend on
    // the order of declaration. The rows that connect a signal call init() first.
    void connectSignal(const char *signature)
    {
        const std::string message = R"({"type":7,"object":"thrower","signal":)" + std::to_string(signalIndex(signature))
                                    + "}";
        transport.deliver(message.c_str());
    }
};

// One case of the table. The test runs `act` on a fresh host, then compares the log with `warning`
// and checks that the same host still answers.
struct Row
{
    const char *name;
    // Makes host code throw; checks what the client received.
    std::function<void(ThrowingHost &)> act;
    // The one warning expected; "{object}" stands for the logger's form of
    // the object in `named`.
    std::string warning;
};

// Replaces the first occurrence only, and returns the text unchanged when the token is absent.
// Rows whose warning names a type and no object, such as the one for a result's converter, rely on
// that.
std::string replaced(std::string text, const std::string &token, const std::string &by)
{
    if (const auto at = text.find(token); at != std::string::npos)
        text.replace(at, token.size(), by);
    return text;
}

// The table is built once, on the first call. Its lambdas capture nothing, so what a row changes
// lives in the host it is given or in the static `Explosive::armed`, which a row must switch off
// again itself.
const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        {"a method called by index throws a std exception",
         [](ThrowingHost &host) {
             // Calling by index and calling by name are separate rows, yet both must give the same
             // warning with the full signature "boom(int)".
             const std::string index = std::to_string(host.methodIndex("boom(int)"));
             EXPECT_EQ(compact(host.call(index.c_str(), "[-1]")), "null");
         },
         R"w(Host code threw while calling method "boom(int)" on object {object} : "negative")w"},
        {"a method called by name throws a std exception",
         [](ThrowingHost &host) { EXPECT_EQ(compact(host.call(R"("boom")", "[-1]")), "null"); },
         R"w(Host code threw while calling method "boom(int)" on object {object} : "negative")w"},
        {"the chosen overload throws",
         [](ThrowingHost &host) { EXPECT_EQ(compact(host.call(R"("pick")", "[1]")), "null"); },
         R"w(Host code threw while calling method "pick(int)" on object {object} : "picked int")w"},
        {"a method throws what is not a std exception",
         [](ThrowingHost &host) { EXPECT_EQ(compact(host.call(R"("boomOdd")", "[]")), "null"); },
         R"w(Host code threw while calling method "boomOdd()" on object {object} : )w"
         R"w("an exception not derived from std::exception")w"},
        {"an argument's converter throws",
         [](ThrowingHost &host) {
             // The conversion fails before the method gets its argument: the answer is null, and
             // `received` is -1 and not the 3 that was sent.
             EXPECT_EQ(compact(host.call(R"("takeExplosive")", "[3]")), "null");
             EXPECT_EQ(host.object.received, -1);
         },
         R"w(Host code threw while calling method "takeExplosive(Explosive)" on object {object} : "explosive")w"},
        {"a result's converter throws",
         [](ThrowingHost &host) { EXPECT_EQ(compact(host.call(R"("makeExplosive")", "[]")), "null"); },
         R"w(Host code threw while converting a value of type "Explosive" : "explosive")w"},
        {"a property read throws while describing for init",
         [](ThrowingHost &host) {
             // Reads throw only while init is being answered. One failing property must not spoil
             // the rest of the description: "fragile" comes as null while "steady" keeps its value
             // 7.
             host.object.throwOnRead = true;
             const OrvJsonObject info = host.init().value("data").toObject().value("thrower").toObject();
             EXPECT_EQ(compact(ThrowingHost::describedProperty(info, "fragile")), "null");
             EXPECT_EQ(compact(ThrowingHost::describedProperty(info, "steady")), "7");
             host.object.throwOnRead = false;
         },
         R"w(Host code threw while reading property "fragile" of object {object} : "fragile read")w"},
        {"a property read throws while wrapping a result",
         [](ThrowingHost &host) {
             // A returned object arrives as a reference whose "data" holds its description, so its
             // properties are read while the result is wrapped. The warning names the new child,
             // not the published object, hence the change of `named`; the child is found as the
             // last of the object's children.
             const OrvJsonObject reference = host.call(R"("fragileChild")", "[]").toObject();
             host.named = printed(host.object.children().back());
             const OrvJsonObject info = reference.value("data").toObject();
             EXPECT_EQ(compact(ThrowingHost::describedProperty(info, "fragile")), "null");
             EXPECT_EQ(compact(ThrowingHost::describedProperty(info, "steady")), "7");
         },
         R"w(Host code threw while reading property "fragile" of object {object} : "fragile read")w"},
        {"a property read throws while wrapping a signal argument",
         [](ThrowingHost &host) {
             host.init();
             host.connectSignal("sent(ThrowingObject*)");
             ThrowingObject child(&host.object);
             child.throwOnRead = true;
             // Printed while the child exists. It is a local of this lambda and is gone by the
             // time the test builds the expected warning, which then needs only this string.
             host.named = printed(&child);
             host.object.sent(&child);
             const OrvJsonObject message = host.transport.messagesOfType(TypeSignal).back();
             const OrvJsonObject info = message.value("args").toArray().at(0).toObject().value("data").toObject();
             EXPECT_EQ(compact(ThrowingHost::describedProperty(info, "fragile")), "null");
             EXPECT_EQ(compact(ThrowingHost::describedProperty(info, "steady")), "7");
             child.throwOnRead = false;
         },
         R"w(Host code threw while reading property "fragile" of object {object} : "fragile read")w"},
        {"a property read throws while collecting updates",
         [](ThrowingHost &host) {
             host.channel->setPropertyUpdateInterval(-1); // sent at once
             // Both messages are needed before the change: init makes the client one that gets
             // updates, and type 4 (idle) says it is ready for one. Without the idle message the
             // update would wait in the client's queue.
             host.init();
             host.transport.deliver(R"({"type":4})");
             host.object.throwOnRead = true;
             host.object.fragileChanged(2);
             host.object.throwOnRead = false;
             const std::vector<OrvJsonObject> updates = host.transport.messagesOfType(TypePropertyUpdate);
             // A failed ASSERT leaves only this lambda, which keeps updates[0] from being read
             // when there is none; the test body still goes on to check the log.
             ASSERT_EQ(updates.size(), 1u);
             const OrvJsonObject entry = updates[0].value("data").toArray().at(0).toObject();
             // The property's new value is lost and comes as null, but the signal in the same
             // entry still carries its argument 2.
             EXPECT_EQ(compact(entry.value("properties")), R"({"1":null})");
             EXPECT_EQ(compact(entry.value("signals")), R"({"4":[2]})");
         },
         R"w(Host code threw while reading property "fragile" of object {object} : "fragile read")w"},
        {"a property write throws",
         [](ThrowingHost &host) {
             // A property write carries no id and this row looks for no answer, so the warning is
             // all that it checks.
             const int index = host.object.metaObject()->indexOfProperty("fragile");
             const std::string message = R"({"type":9,"object":"thrower","property":)" + std::to_string(index)
                                         + R"(,"value":5})";
             host.transport.deliver(message.c_str());
         },
         R"w(Host code threw while writing property "fragile" of object {object} : "fragile write")w"},
        {"a future's result throws when it is taken",
         [](ThrowingHost &host) {
             // The order matters. The result is added while copies still work, and `armed` is set
             // only around finish(), so the copy that throws is the one made to answer the waiting
             // call. The answer must have been sent when finish() returns, and `armed` is cleared
             // because it is static and would reach into later rows.
             EXPECT_TRUE(host.call(R"("explosiveLater")", "[]").isUndefined()) << "answered before the future finished";
             host.object.explosivePromise.addResult(Explosive());
             Explosive::armed = true;
             host.object.explosivePromise.finish();
             Explosive::armed = false;
             EXPECT_EQ(compact(host.transport.lastResponse().value("data")), "null");
         },
         R"w(Host code threw while taking the result of a future of type "Explosive" : "explosive copy")w"},
        {"a result's conversion to a future throws",
         [](ThrowingHost &host) { EXPECT_EQ(compact(host.call(R"("fakeFuture")", "[]")), "null"); },
         R"w(Host code threw while converting a value of type "FakeFuture" : "fake")w"},
        {"copying a signal's argument throws",
         [](ThrowingHost &host) {
             host.init();
             host.connectSignal("exploded(Explosive)");
             // Made before `armed` is set, so that only the copy made for forwarding throws. The
             // client then gets no signal message at all, unlike the next row, where the copy
             // succeeds and only the converted argument becomes null.
             const Explosive value;
             Explosive::armed = true;
             host.object.exploded(value); // returns: nothing reaches the emitting code
             Explosive::armed = false;
             EXPECT_TRUE(host.transport.messagesOfType(TypeSignal).empty());
         },
         R"w(Host code threw while forwarding signal "exploded(Explosive)" of object {object} : "explosive copy")w"},
        {"a signal argument's converter throws",
         [](ThrowingHost &host) {
             host.init();
             host.connectSignal("exploded(Explosive)");
             host.object.exploded(Explosive());
             const std::vector<OrvJsonObject> signals = host.transport.messagesOfType(TypeSignal);
             ASSERT_EQ(signals.size(), 1u);
             EXPECT_EQ(compact(signals[0].value("args")), "[null]");
         },
         R"w(Host code threw while converting a value of type "Explosive" : "explosive")w"},
        {"a method destroys the channel, then throws",
         [](ThrowingHost &host) {
             // release() gives up ownership, so the channel is deleted by the called method and
             // not a second time by the unique_ptr. Afterwards `channel` is null until open()
             // fills it, which the test's closing call to "add" needs.
             host.object.channelToDestroy = host.channel.release();
             EXPECT_TRUE(host.call(R"("destroyChannelThenThrow")", "[]").isUndefined()) << "answered without a channel";
             host.open(); // the host goes on with a new channel
         },
         R"w(Host code threw while calling method "destroyChannelThenThrow()" on object {object} : )w"
         R"w("after the channel")w"},
    };
    return table;
}

TEST(HostExceptions, EachCallIntoHostCodeCatchesWhatItThrowsAndTheHostServesTheNextRequest)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        ThrowingHost host;
        // Capturing starts after the host is set up, so the counts below cover only what the row
        // does.
        LogCapture log;
        row.act(host);
        // Built after the row has run, since some rows point `named` at another object.
        const std::string expected = replaced(row.warning, "{object}", host.named);
        // The two counts work together: the first allows just one warning about thrown exceptions,
        // the second requires it to be the expected one.
        EXPECT_EQ(log.count("Host code threw"), 1);
        EXPECT_EQ(log.count(expected), 1) << "expected: " << expected;
        log.clear();
        // The same host must answer the next request correctly and without a warning. The streamed
        // front() is evaluated only when the check fails, and then the list has an entry.
        EXPECT_EQ(compact(host.call(R"("add")", "[2,3]")), "5");
        EXPECT_TRUE(log.warnings().empty()) << log.warnings().front();
    }
}

// A method of an object of another thread is queued there and runs after
// the call was answered, outside the caller's catch.
TEST(HostExceptions, AMethodQueuedToItsObjectsThreadCatchesWhatItThrowsThere)
{
    LogCapture log;
    RecordingTransport transport;
    OrvParlon channel;
    OrvThread worker;
    worker.start();
    auto *remote = new ThrowingObject;
    remote->moveToThread(&worker);
    // The object is printed here, before any call is queued, so this thread does not read it while
    // the worker runs its method.
    const std::string expected = R"w(Host code threw while calling method "boomLater()" on object )w" + printed(remote)
                                 + R"w( : "later")w";
    channel.registerObject("remote", remote);
    channel.connectTo(&transport);
    transport.deliver(R"({"type":6,"object":"remote","method":"boomLater","args":[],"id":1})");
    // The null is no result of the method, which is only queued at this point; its exception can
    // therefore no longer change the answer.
    EXPECT_EQ(compact(transport.lastResponse()), R"({"data":null,"id":1,"type":10})") << "answered at once";
    // The waits are bounded, so a missing warning fails the check below and does not hang the
    // test. The wait for `ran` shares this deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.count(expected) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(log.count(expected), 1) << "the worker's warning";
    // The worker goes on.
    std::atomic<bool> ran{false};
    // Work posted after the exception must still run, which shows that the exception did not end
    // the worker's loop.
    worker.post([&ran] { ran = true; });
    while (!ran && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(ran);
    std::atomic<bool> deleted{false};
    // The object lives in the worker's thread, so it is deleted there. The flag is set after the
    // delete, so once this thread sees it the destructor has finished.
    worker.post([remote, &deleted] {
        delete remote;
        deleted = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!deleted && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(deleted) << "the worker deletes its object";
    // Only after the deletion is confirmed, so that quitting cannot overtake the posted delete.
    // The wait then makes sure the thread has ended before `worker` is destroyed.
    worker.quit();
    ASSERT_TRUE(worker.wait(std::chrono::seconds(10)));
    channel.disconnectFrom(&transport);
}

} // namespace
