// No deadlock against the publisher: host code run for a client (an invoked
// method) may wait for other threads that use published objects.
#include "channel/orvparlon.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/hostobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace {

using namespace std::chrono_literals;
using OrvParlonProtocol::keys;
using OrvParlonProtocol::TypeSignal;

// Long enough for any machine, short enough that a deadlock fails the test quickly.
constexpr auto deadline = 5s;

// Each case runs as the job of an invoked method: it sets another thread to work on a published
// object and waits for it. If the publisher held a lock during the call that the other thread
// needs, the wait would time out and the job would answer false instead of hanging the test.
TEST(DeadlockTest, InvokedMethodMayWaitForThreadsThatUsePublishedObjects)
{
    struct Case
    {
        const char *what;
        // Makes another thread use a published object; the slot waits for it.
        std::function<bool(TestCounter &counter, WrapNode &remote, RecordingTransport &client,
                           std::unique_ptr<BoundedThread> &thread)>
            waitsFor;
    } cases[] = {
        {"a thread that changes a tracked property, joined",
         [](TestCounter &counter, WrapNode &, RecordingTransport &, std::unique_ptr<BoundedThread> &thread) {
             // The thread is handed to the caller's pointer. Should it be stalled, it is then
             // joined only after the invoked method has returned, not while the method still
             // blocks it.
             thread = std::make_unique<BoundedThread>([&counter] { counter.setCount(counter.count() + 1); });
             return thread->finishedWithin(deadline);
         }},
        {"a thread that emits a forwarded signal, joined",
         [](TestCounter &counter, WrapNode &, RecordingTransport &, std::unique_ptr<BoundedThread> &thread) {
             thread = std::make_unique<BoundedThread>([&counter] { counter.countChanged(-1); });
             return thread->finishedWithin(deadline);
         }},
        {"a worker object's signal message, awaited",
         [](TestCounter &, WrapNode &remote, RecordingTransport &client, std::unique_ptr<BoundedThread> &) {
             // Shared with the hook, which stays installed on the client after this function
             // returns, also when the wait has timed out.
             auto sent = std::make_shared<std::promise<void>>();
             client.setSendHook([sent](const OrvJsonObject &message) {
                 if (message.value(keys.type) == OrvJsonValue(int(TypeSignal)))
                     sent->set_value();
             });
             // The object lives on the worker, so the ping runs there while this thread waits; the
             // message must get out without this thread's help.
             remote.thread()->post([&remote] { remote.ping(); });
             return sent->get_future().wait_for(deadline) == std::future_status::ready;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        OrvThread worker;
        worker.start();
        RecordingTransport client;
        JobHost host;
        TestCounter counter;
        // A plain pointer, because the object belongs to the worker and is deleted there.
        auto *remote = new WrapNode;
        remote->moveToThread(&worker);
        std::unique_ptr<BoundedThread> thread;
        {
            // The inner scope ends the channel before remote is deleted below.
            OrvParlon channel;
            channel.registerObject("host", &host);
            channel.registerObject("counter", &counter);
            channel.registerObject("remote", remote);
            channel.connectTo(&client);
            client.deliver(R"({"type":3,"id":1})");
            client.deliver(R"({"type":7,"object":"counter","signal":4})");
            client.deliver(R"({"type":7,"object":"remote","signal":4})");
            // The job's result becomes the method's answer: true when the other thread finished
            // within the deadline.
            host.job = [&] { return c.waitsFor(counter, *remote, client, thread); };

            // The job has run by the time deliver returns, so the answer can be read at once.
            client.deliver(R"({"type":6,"id":2,"object":"host","method":"runJob","args":[]})");

            EXPECT_EQ(client.lastResponse(), jsonObject(R"({"type":10,"id":2,"data":true})"))
                << "the other thread was stalled behind the invoked method";
            thread.reset(); // joined here at the latest
            client.setSendHook(nullptr);
        }
        // Deleted before the loop is told to quit: a quitting loop drops what is still queued.
        std::promise<void> deleted;
        worker.post([remote, &deleted] {
            delete remote;
            deleted.set_value();
        });
        EXPECT_EQ(deleted.get_future().wait_for(deadline), std::future_status::ready);
        worker.quit();
        worker.wait();
        EXPECT_TRUE(log.warnings().empty());
    }
}

} // namespace
