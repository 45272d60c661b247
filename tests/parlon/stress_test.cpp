// A bounded threaded stress run: objects on worker threads emit, change
// properties and are created, wrapped and destroyed, while clients invoke,
// subscribe, disconnect and leave; at last the channel is destroyed in the
// middle of the traffic. Meant for ThreadSanitizer as much as for itself.
#include "channel/orvparlon.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypeResponse;

// Runs one channel under load from two sides. Worker threads emit and destroy objects in bursts
// that repost themselves, while the test's own thread plays several clients in rounds and
// processes events in between. Clients record the ids of their requests, and the answers are
// counted when a client leaves or at the end. The channel is destroyed first, then the workers are
// told to stop, and the test waits until they have deleted their objects.
constexpr int workerCount = 3;
constexpr int rounds = 400;
constexpr int maxClients = 4;
// Checked at the start of each round, so it limits the client loop. The wait for the workers at
// the end has its own limit.
constexpr auto timeBound = std::chrono::seconds(60);

// A thread whose objects emit until told to stop.
struct Worker
{
    // The objects are created on the constructing thread by their member initializers and then
    // handed to the worker's thread, which later deletes them. Nothing emits until run is called.
    Worker()
    {
        thread.start();
        node->moveToThread(&thread);
        counter->moveToThread(&thread);
    }
    // Emits in rounds, each a short burst, until stopped; the objects go with the last round.
    void run()
    {
        thread.post([this] { burst(); });
    }
    // Handles one burst per posted event and posts the next one itself, so other work queued for
    // this thread gets its turn between bursts.
    void burst()
    {
        // Looked at only between bursts, and on the thread that emits. No emission can therefore
        // be under way when the objects are deleted, and returning without a new post ends the
        // chain.
        if (stop.load()) {
            delete node;
            delete counter;
            // Set after both deletions, so whoever reads true knows that the objects are gone.
            finished.store(true);
            return;
        }
        for (int i = 0; i < 20; ++i) {
            node->pinged();
            // Adding 1 makes each write a real change of the value.
            node->setValue(node->value() + 1);
            counter->setCount(counter->count() + 1);
            // A new object, published as a signal argument, then destroyed.
            auto *child = new WrapNode(node);
            // The child dies in the next statement, so work that other threads do later for this
            // signal has to cope with an object that no longer exists.
            node->carried(child);
            delete child;
        }
        thread.post([this] { burst(); });
    }

    OrvThread thread;
    WrapNode *node = new WrapNode;
    TestCounter *counter = new TestCounter;
    // Both flags cross threads: the test sets stop and the worker reads it, finished goes the
    // other way.
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
};

// A client and the ids of the requests it sent while connected.
struct Client
{
    // The channel is given the raw pointer, which stays the same when the Client itself is moved.
    // A null transport marks a client that has left.
    std::unique_ptr<RecordingTransport> transport = std::make_unique<RecordingTransport>();
    bool connected = false;
    // Continues across a reconnect, because the transport keeps its recorded messages and reused
    // ids would be counted twice.
    int nextId = 1;
    std::vector<int> expected;
    std::vector<std::string> nodeIds; // wrapped nodes it was given

    // For messages without an id. They are not entered in expected, so a response to one would be
    // reported by answeredOnce.
    void send(const std::string &json) { transport->deliver(json.c_str()); }
    // The body is the inside of a JSON object without braces: the first request with "type":3 is
    // sent as {"id":1,"type":3}.
    void request(const std::string &body)
    {
        const int id = nextId++;
        expected.push_back(id);
        send("{\"id\":" + std::to_string(id) + "," + body + "}");
    }
    // Every request answered exactly once, on this client.
    ::testing::AssertionResult answeredOnce() const
    {
        // Responses are tallied by id, with -1 for one that has none. Looking up an unanswered id
        // yields 0, and whatever remains after the expected ids are erased was never asked for.
        std::map<int, int> answers;
        for (const OrvJsonObject &message : transport->messagesOfType(TypeResponse))
            ++answers[message.value(keys.id).toInt(-1)];
        for (int id : expected) {
            if (answers[id] != 1)
                return ::testing::AssertionFailure() << "request " << id << " answered " << answers[id] << " times";
            answers.erase(id);
        }
        if (!answers.empty())
            return ::testing::AssertionFailure() << "a response to request " << answers.begin()->first << " never sent";
        return ::testing::AssertionSuccess();
    }
};

TEST(StressTest, ThreadsAndClientsMixUntilTheChannelGoesMidTraffic)
{
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    // The fixed seed repeats the same sequence of random numbers in each run, while the
    // interleaving of the threads still varies.
    std::mt19937 random(20261221);
    const auto chance = [&](int percent) { return int(random() % 100) < percent; };

    std::array<Worker, workerCount> workers;
    WrapFactory factory;
    auto channel = std::make_unique<OrvParlon>();
    channel->setPropertyUpdateInterval(1);
    channel->registerObject("factory", &factory);
    // The names node0 to node2 and counter0 to counter2 are registered before the workers start,
    // and the clients build the node names from a random index in the same range.
    for (int w = 0; w < workerCount; ++w) {
        channel->registerObject("node" + OrvString::number(w), workers[size_t(w)].node);
        channel->registerObject("counter" + OrvString::number(w), workers[size_t(w)].counter);
    }
    for (Worker &w : workers)
        w.run();

    std::vector<Client> clients(maxClients);
    for (int round = 0; round < rounds; ++round) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, timeBound) << "round " << round;
        for (Client &client : clients) {
            // A client that left stays away until a 30 percent draw brings it back as a new one,
            // with a new transport and ids from 1.
            if (!client.transport) {
                if (!chance(30))
                    continue;
                client = Client();
            }
            if (!client.connected) {
                if (!chance(50))
                    continue;
                channel->connectTo(client.transport.get());
                client.connected = true;
                client.request(R"("type":3)");
                client.send(R"({"type":4})");
            }
            const std::string worker = std::to_string(random() % workerCount);
            switch (random() % 6) {
            case 0:
                client.request(R"("type":6,"object":"factory","method":"createNode","args":[])");
                // Read directly after the request, so the answer must already have been recorded
                // when the request returns.
                client.nodeIds.push_back(client.transport->lastResponse()
                                             .value(keys.data)
                                             .toObject()
                                             .value(keys.id)
                                             .toString()
                                             .toStdString());
                break;
            case 1:
                if (!client.nodeIds.empty()) {
                    client.request(R"("type":6,"object":")" + client.nodeIds.back()
                                   + R"(","method":"deleteLater","args":[])");
                    // Removing the id keeps this client from asking the same node to delete itself
                    // twice.
                    client.nodeIds.pop_back();
                }
                break;
            case 2:
                // Picks signal 4 or 5, while the next case unsubscribes from 4 alone. Repeated
                // subscriptions and unsubscriptions without one do occur, and the final check
                // expects no warning from them.
                client.send(R"({"type":7,"object":"node)" + worker + R"(","signal":)" + std::to_string(4 + random() % 2)
                            + "}");
                break;
            case 3:
                client.send(R"({"type":8,"object":"node)" + worker + R"(","signal":4})");
                break;
            case 4:
                client.request(R"("type":6,"object":"factory","method":"keptNode","args":[])");
                break;
            default:
                client.send(R"({"type":4})");
                break;
            }
            if (chance(5)) {
                // The transport and its expected ids survive, so the requests sent so far are
                // still checked later.
                channel->disconnectFrom(client.transport.get());
                client.connected = false;
                client.nodeIds.clear(); // forgotten with the client's share
            } else if (chance(5)) {
                // Leaves: the transport is destroyed, disconnected first
                // because objects of other threads send to it from there.
                EXPECT_TRUE(client.answeredOnce()) << "round " << round;
                if (client.connected)
                    channel->disconnectFrom(client.transport.get());
                client.transport.reset();
                client.connected = false;
            }
        }
        // Lets work queued for this thread run, with a wait of 1 ms in each tenth round and none
        // in the others.
        orvProcessEventsFor(std::chrono::milliseconds(round % 10 == 0 ? 1 : 0));
    }

    // The objects and the transports are still alive here. Stopping the workers first would remove
    // the very overlap this line is there to test.
    channel.reset(); // mid-traffic: the workers are still emitting
    for (Worker &w : workers)
        w.stop.store(true);
    // Processes events while waiting instead of blocking this thread.
    ASSERT_TRUE(orvProcessEventsUntil(
        [&] {
            for (Worker &w : workers) {
                if (!w.finished.load())
                    return false;
            }
            return true;
        },
        std::chrono::seconds(30)));
    // Clients without a transport were already checked when they left.
    for (const Client &client : clients) {
        if (client.transport) {
            EXPECT_TRUE(client.answeredOnce());
        }
    }
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(log.warnings().empty()) << log.warnings().front();
}

} // namespace
