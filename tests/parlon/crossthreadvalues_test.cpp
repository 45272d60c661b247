// Values read across threads. A signal argument is wrapped, and described,
// on the emitting object's thread; a property update reads its object on the
// channel's thread. The module guards its own tables; the properties read
// this way are the host's to make safe (these test objects keep theirs in
// atomics), and then nothing races.
#include "channel/orvparlon.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

namespace {

using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypePropertyUpdate;
using OrvParlonProtocol::TypeSignal;

constexpr int carriedIndex = 5; // WrapNode::carried(WrapNode*)

TEST(CrossThreadValuesTest, ObjectsOfEachThreadAreReadFromTheOtherWhileTheyChange)
{
    constexpr int emissions = 200;
    LogCapture log;
    OrvThread worker;
    worker.start();
    WrapNode local; // lives here, carried by the worker's signals
    auto *remote = new WrapNode;
    auto *counter = new TestCounter;
    remote->moveToThread(&worker);
    counter->moveToThread(&worker);
    RecordingTransport client;
    {
        OrvParlon channel;
        channel.setPropertyUpdateInterval(0);
        channel.registerObject("remote", remote);
        channel.registerObject("counter", counter);
        channel.connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        client.deliver(R"({"type":7,"object":"remote","signal":5})");

        std::atomic<bool> done{false};
        worker.post([&] {
            for (int i = 1; i <= emissions; ++i) {
                remote->carried(&local);
                counter->setCount(i);
            }
            done.store(true);
        });
        for (int i = 0; !done.load() || i < emissions; ++i) {
            local.setValue(i);
            client.deliver(R"({"type":4})");
            orvProcessEventsFor(std::chrono::milliseconds(0));
        }
        ASSERT_TRUE(
            orvProcessEventsUntil([&] { return client.messagesOfType(TypeSignal).size() == size_t(emissions); }));

        // One wrapped object, whatever thread met it first.
        std::set<std::string> ids;
        for (const OrvJsonObject &message : client.messagesOfType(TypeSignal)) {
            EXPECT_EQ(message.value(keys.signal), OrvJsonValue(carriedIndex));
            ids.insert(message.value(keys.args).toArray().at(0).toObject().value(keys.id).toString().toStdString());
        }
        EXPECT_EQ(ids.size(), 1u);
        // The counter's last value arrives in a property update, read on this thread.
        ASSERT_TRUE(orvProcessEventsUntil([&] {
            client.deliver(R"({"type":4})");
            for (const OrvJsonObject &update : client.messagesOfType(TypePropertyUpdate)) {
                for (const OrvJsonValue &entry : update.value(keys.data).toArray()) {
                    const OrvJsonObject e = entry.toObject();
                    if (e.value(keys.object) == OrvJsonValue("counter")
                        && e.value(keys.properties).toObject().value("1") == OrvJsonValue(emissions))
                        return true;
                }
            }
            return false;
        }));
        channel.disconnectFrom(&client);
    }
    worker.post([remote, counter] {
        delete remote;
        delete counter;
    });
    worker.quit();
    worker.wait();
    EXPECT_TRUE(log.warnings().empty());
}

} // namespace
