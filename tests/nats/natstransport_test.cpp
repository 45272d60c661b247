// The NATS transport against a real nats-server on a loopback port, with a
// page played by the test over the NATS C client, frame by frame.
#include "transports/nats/orvnatsframe_p.h"
#include "transports/nats/orvparlonnatsserver.h"
#include "transports/nats/orvparlonnatstransport.h"

#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "platform/thread/orvthread.h"
#include "tests/support/logcapture.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// POSIX leaves the declaration of environ to the program; posix_spawnp below takes it so that
// nats-server starts with the environment of the test process.
extern char **environ;

namespace {

using namespace std::chrono_literals;

// "HEAD\n" and the id of the JSON message after it, or -1.
std::pair<std::string, int> headAndId(const std::optional<std::string> &frame)
{
    if (!frame)
        return {"nothing", -1};
    // The head keeps its line end, so "m 1 1\n{...}" gives "m 1 1\n". Without a line end, find()
    // gives npos and npos + 1 wraps to 0: the head is then empty and the whole text is parsed as
    // JSON. A body with no id gives -1.
    const std::size_t end = frame->find('\n');
    const OrvJsonObject message = OrvJsonDocument::fromJson(std::string_view(*frame).substr(end + 1)).object();
    return {frame->substr(0, end + 1), message.value(OrvString("id")).toInt(-1)};
}

TEST(NatsFrame, ReadsFramesAndRefusesTheRest)
{
    // The defaults let a refused row give only its text and false; the loop leaves such a row
    // before it compares the other fields.
    struct Case
    {
        const char *text;
        bool valid;
        char kind = 0;
        std::uint64_t sequence = 0, acknowledged = 0;
        const char *body = "";
    };
    const Case cases[] = {
        {"m 1 0\n{\"type\":3}", true, 'm', 1, 0, "{\"type\":3}"},
        {"h 7 12\n", true, 'h', 7, 12, ""},
        {"r 0 0\n", true, 'r', 0, 0, ""},
        {"c 18446744073709551615 3\n", true, 'c', 18446744073709551615ull, 3, ""},
        {"m 0 0\n{}", false}, // messages are numbered from 1
        {"x 1 0\n", false},
        {"m 1 0{}", false}, // no line end
        {"m  1 0\n", false},
        {"m -1 0\n", false},
        {"m 1 a\n", false},
        {"h 1\n", false},
        {"h 18446744073709551616 0\n", false}, // past 64 bits
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto frame = orvParseNatsFrame(c.text);
        // This has to be the fatal form: the checks below dereference the frame, which a valid row
        // that failed to parse would not have.
        ASSERT_EQ(frame.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(char(frame->kind), c.kind);
        EXPECT_EQ(frame->sequence, c.sequence);
        EXPECT_EQ(frame->acknowledged, c.acknowledged);
        EXPECT_EQ(frame->body, c.body);
        // The round trip: a head built from the parsed kind and the row's numbers must equal the
        // text up to and including its line end, so "h 7 12\n" has to come back byte for byte.
        EXPECT_EQ(orvNatsFrameHead(frame->kind, c.sequence, c.acknowledged).view(),
                  std::string_view(c.text).substr(0, std::string_view(c.text).find('\n') + 1));
    }
}

// A nats-server of its own, on a free loopback port, for the whole suite.
class NatsServerProcess
{
public:
    // On a port of the server's own choosing, which it writes to a file once
    // it listens: a port picked free here could be taken by another test
    // process's server first, and the two tests would then share one.
    NatsServerProcess()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal. If it fails, pid and port stay 0, and SetUp reports that for each
        // test.
        char folderTemplate[] = "/tmp/parlon-nats-XXXXXX";
        if (!mkdtemp(folderTemplate))
            return;
        folder = folderTemplate;
        const char *argv[] = {"nats-server",      "-a",           "127.0.0.1", "-p", "-1",
                              "--ports_file_dir", folder.c_str(), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Descriptors 1 and 2 of the child go to /dev/null, which keeps the server's own output
        // out of the test's.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp returns an error number instead of setting errno, and pid is unspecified
        // after a failure. It is put back to 0 because the destructor and SetUp take a pid above 0
        // to mean that there is a process to kill or use.
        if (posix_spawnp(&pid, "nats-server", &quiet, nullptr, const_cast<char **>(argv), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&quiet);
        if (pid > 0)
            port = listeningPort();
    }
    ~NatsServerProcess()
    {
        // The process is killed and reaped before its files go. SIGKILL leaves the server no
        // chance to remove its ports file, and rmdir only removes an empty folder, so the file is
        // removed first.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!folder.empty()) {
            std::remove(portsFile().c_str());
            rmdir(folder.c_str());
        }
    }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port); }

    // The name contains the server's pid, so it is only right once the spawn has filled pid in;
    // the constructor therefore looks for the port after that.
    std::string portsFile() const { return folder + "/nats-server_" + std::to_string(pid) + ".ports"; }

    // The port from the server's ports file ({"nats":["nats://127.0.0.1:PORT"]}),
    // waited for up to 10 s; 0 if it never came.
    int listeningPort() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The file is opened afresh on each pass. One that does not exist yet reads as empty
            // text, which holds no prefix, so the loop sleeps and tries again.
            std::ifstream file(portsFile());
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            static constexpr std::string_view prefix = "nats://127.0.0.1:";
            // The closing bracket must be there too, or a half-written file could give a cut-off
            // number, such as 42 for 4222. atoi stops at the quote after the digits.
            if (const auto at = text.find(prefix); at != std::string::npos && text.find(']', at) != std::string::npos)
                return std::atoi(text.c_str() + at + prefix.size());
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // A port nothing listens on, for a server that is not there.
    static int freePort()
    {
        // The address has port 0, so bind lets the system pick a free port and getsockname reads
        // it back. The socket never listens and is closed before the return, so a connection to
        // that port finds nobody.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    std::string folder;
    pid_t pid = 0;
    int port = 0;
};

// The page: a NATS connection that says hello and then sends and receives
// raw frames on its session's subjects.
class TestPage
{
public:
    explicit TestPage(const std::string &url)
    {
        // The server takes a moment to listen.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The wait between attempts runs the event loop instead of sleeping, so a host living on
        // this thread goes on working. If the time runs out the constructor still returns, and the
        // destructor allows for a null connection.
        while (natsConnection_ConnectTo(&connection, url.c_str()) != NATS_OK
               && std::chrono::steady_clock::now() < deadline)
            orvProcessEventsFor(20ms);
    }
    ~TestPage()
    {
        if (subscription)
            natsSubscription_Destroy(subscription);
        if (connection) {
            natsConnection_Close(connection);
            natsConnection_Destroy(connection);
        }
    }

    // The hello's answer; while it travels, the host's loop runs.
    OrvJsonObject hello(const std::string &request, bool subscribe = true)
    {
        // The inbox is a unique subject for the one answer. It is subscribed to before the request
        // is published, since NATS does not keep a message for a subscriber that comes later.
        natsInbox *inbox = nullptr;
        natsInbox_Create(&inbox);
        natsSubscription *replies = nullptr;
        natsConnection_SubscribeSync(&replies, connection, inbox);
        natsConnection_PublishRequestString(connection, "parlon.parlon.hello", inbox, request.c_str());
        natsConnection_Flush(connection);
        natsMsg *reply = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The page waits 1 ms for the answer and then gives the host's loop 2 ms, in turns for up
        // to 5 s. The host's events are processed on this same thread, so one long blocking wait
        // here would hold up the answer it waits for.
        while (natsSubscription_NextMsg(&reply, replies, 1) != NATS_OK && std::chrono::steady_clock::now() < deadline)
            orvProcessEventsFor(2ms);
        natsSubscription_Destroy(replies);
        natsInbox_Destroy(inbox);
        // With no answer in time the result is an empty object, and in and out keep their old
        // values.
        if (!reply)
            return {};
        // The view points into the message's own bytes, so it is parsed before the message is
        // destroyed.
        OrvJsonObject answer = OrvJsonDocument::fromJson(
                                   std::string_view(natsMsg_GetData(reply), std::size_t(natsMsg_GetDataLength(reply))))
                                   .object();
        natsMsg_Destroy(reply);
        in = std::string(answer.value(OrvString("in")).toString().utf8View());
        out = std::string(answer.value(OrvString("out")).toString().utf8View());
        // A refused hello names no out subject, so there is nothing to subscribe to. The flush
        // makes sure the server knows the subscription before the caller sends a frame whose
        // answer would otherwise be lost.
        if (subscribe && !out.empty()) {
            natsConnection_Subscribe(&subscription, connection, out.c_str(), onFrame, this);
            natsConnection_Flush(connection);
        }
        return answer;
    }

    void send(const std::string &frame)
    {
        natsConnection_Publish(connection, in.c_str(), frame.data(), int(frame.size()));
        natsConnection_Flush(connection);
    }

    // The next frame from the host, or nothing within the time.
    std::optional<std::string> next(std::chrono::milliseconds timeout = 5000ms)
    {
        // The wait runs the host's loop, and pending() takes the mutex itself. The lock is
        // therefore taken only afterwards: std::mutex is not recursive, so holding it during the
        // wait would deadlock.
        orvProcessEventsUntil([this] { return pending() > 0; }, timeout);
        const std::lock_guard lock(mutex);
        if (frames.empty())
            return std::nullopt;
        std::string frame = frames.front();
        frames.pop_front();
        return frame;
    }
    // The next frame that is not a beat.
    std::optional<std::string> nextNotBeat(std::chrono::milliseconds timeout = 5000ms)
    {
        // The timeout applies to each frame, not to the whole call: every skipped beat starts it
        // again, so with regular beats the call can last longer than the time given.
        std::optional<std::string> frame = next(timeout);
        while (frame && frame->starts_with("h "))
            frame = next(timeout);
        return frame;
    }
    std::size_t pending()
    {
        const std::lock_guard lock(mutex);
        return frames.size();
    }

    natsConnection *connection = nullptr;
    natsSubscription *subscription = nullptr;
    std::string in, out;
    // Guards frames, which the NATS client fills from a thread of its own in onFrame while the
    // test's thread takes them out through next() and pending().
    std::mutex mutex;
    std::deque<std::string> frames;

private:
    // Static because the C client takes a plain function; the closure is the page that hello()
    // passed when subscribing. The callback owns the message, so it copies the bytes into the
    // queue and then destroys it.
    static void onFrame(natsConnection *, natsSubscription *, natsMsg *message, void *closure)
    {
        auto *page = static_cast<TestPage *>(closure);
        const std::lock_guard lock(page->mutex);
        page->frames.emplace_back(natsMsg_GetData(message), std::size_t(natsMsg_GetDataLength(message)));
        natsMsg_Destroy(message);
    }
};

// The nats-server is shared by the whole suite, while the channel, the counter, the settings and
// the host are new for each test. A session or a count left by one test therefore does not reach
// the next.
class NatsTransportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = new NatsServerProcess; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing server shows as
        // one of these two messages and not as a row of timeouts.
        ASSERT_GT(server->pid, 0) << "nats-server could not be started (scripts/setup.sh installs it)";
        ASSERT_GT(server->port, 0) << "nats-server did not say which port it listens on within 10 s";
        channel.registerObject(OrvString("counter"), &counter);
        settings.servers = {OrvString::fromUtf8(server->url())};
    }

    // The host, with the settings as the test left them.
    OrvParlonNatsServer &host()
    {
        // The host is made on the first call and kept. A test that needs other settings must
        // change them before its first call of host() or sessionPage().
        if (!nats) {
            nats = std::make_unique<OrvParlonNatsServer>(&channel, settings);
            // The server may still be coming up for the first test.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!nats->start() && std::chrono::steady_clock::now() < deadline)
                orvProcessEventsFor(50ms);
            // Only what follows counts: not the attempts while the server came up.
            log.clear();
        }
        return *nats;
    }

    // A page with a session, its init answered.
    std::unique_ptr<TestPage> sessionPage()
    {
        host();
        auto page = std::make_unique<TestPage>(server->url());
        page->hello("{}");
        // The page's message 1 acknowledges nothing yet. The answer "m 1 1" is the host's own
        // message 1 and acknowledges the page's 1, so a test going on from here sends its next
        // message as "m 2 1".
        page->send("m 1 0\n{\"type\":3,\"id\":0}");
        EXPECT_EQ(headAndId(page->next()), std::make_pair(std::string("m 1 1\n"), 0));
        return page;
    }

    static inline NatsServerProcess *server = nullptr;
    LogCapture log;
    TestCounter counter;
    OrvParlon channel;
    OrvNatsSettings settings;
    // Declared last so that it is destroyed first, while the channel and settings it was made with
    // still exist. The channel likewise goes before the counter registered with it.
    std::unique_ptr<OrvParlonNatsServer> nats;
};

TEST_F(NatsTransportTest, AHelloMakesASessionConnectedToTheChannel)
{
    ASSERT_TRUE(host().isStarted());
    TestPage page(server->url());
    const OrvJsonObject answer = page.hello("{\"space\":\"alice\"}");
    const std::string session(answer.value(OrvString("session")).toString().utf8View());
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(page.in, "parlon.parlon.in.alice." + session);
    EXPECT_EQ(page.out, "parlon.parlon.out.alice." + session);
    EXPECT_EQ(answer.value(OrvString("heartbeat")).toInt(), 5000);
    EXPECT_EQ(answer.value(OrvString("timeout")).toInt(), 30000);
    ASSERT_EQ(nats->transports().size(), 1u);
    EXPECT_EQ(nats->transports().front()->sessionId().toStdString(), session);

    // A second page gets a session of its own.
    TestPage other(server->url());
    EXPECT_NE(std::string(other.hello("{}").value(OrvString("session")).toString().utf8View()), session);
    EXPECT_EQ(nats->transports().size(), 2u);
}

TEST_F(NatsTransportTest, ABadSpaceIsRefused)
{
    host();
    TestPage page(server->url());
    // A dot separates the tokens of a NATS subject, so "a.b" would add a level to the session's
    // subjects. The page does not subscribe, as a refusal gives it no subject.
    const OrvJsonObject answer = page.hello("{\"space\":\"a.b\"}", false);
    EXPECT_EQ(answer.value(OrvString("error")).toString().toStdString(), "bad space");
    EXPECT_TRUE(log.contains("NATS hello with a space that is not a subject token; it was refused"));
    EXPECT_TRUE(nats->transports().empty());
}

TEST_F(NatsTransportTest, OnlyAHelloMakesASession)
{
    host();
    TestPage page(server->url());
    // A request on a session's subject, and a hello that wants no answer.
    natsConnection_PublishRequestString(page.connection, "parlon.parlon.in.public.0123", "_INBOX.x", "{}");
    natsConnection_PublishString(page.connection, "parlon.parlon.hello", "{}");
    natsConnection_Flush(page.connection);
    // This hello is the only one of the three messages that should count, and waiting for its
    // answer gives the host time to handle the others. A session made by either of them would
    // bring the number above 1.
    page.hello("{}");
    EXPECT_EQ(nats->transports().size(), 1u);
}

TEST_F(NatsTransportTest, ARepeatedCallRunsOnceAndIsAcknowledged)
{
    auto page = sessionPage();
    const std::string increment = "m 2 1\n{\"type\":6,\"object\":\"counter\",\"method\":6,\"args\":[],\"id\":1}";
    page->send(increment);
    EXPECT_EQ(headAndId(page->next()), std::make_pair(std::string("m 2 2\n"), 1));
    // The page did not hear our acknowledgement and sends it again.
    page->send(increment);
    // The repeat brings no second answer, only a beat: the host's last message is still 2 and it
    // has received up to 2. The count of 1 below shows that the call did not run again.
    EXPECT_EQ(page->next().value_or("nothing"), "h 2 2\n");
    EXPECT_EQ(counter.count(), 1);
}

TEST_F(NatsTransportTest, AGapIsAskedForAndFilledInOrder)
{
    auto page = sessionPage();
    const std::string third = "m 3 1\n{\"type\":6,\"object\":\"counter\",\"method\":15,\"args\":[],\"id\":2}";
    page->send(third);
    // Message 3 arrives while 2 is missing. The host asks again with "r 1 1": its own last number
    // is 1, and it has received up to 1. The count of 0 shows that nothing was run ahead of the
    // gap.
    EXPECT_EQ(page->next().value_or("nothing"), "r 1 1\n");
    EXPECT_EQ(counter.count(), 0);
    page->send("m 2 1\n{\"type\":6,\"object\":\"counter\",\"method\":6,\"args\":[],\"id\":1}");
    // The request was for everything after 1, so the page sends 3 again after 2. The answers must
    // come as ids 1 and 2; beats are skipped because they may fall between them.
    page->send(third);
    EXPECT_EQ(headAndId(page->nextNotBeat()), std::make_pair(std::string("m 2 2\n"), 1));
    EXPECT_EQ(headAndId(page->nextNotBeat()), std::make_pair(std::string("m 3 3\n"), 2));
    EXPECT_EQ(counter.count(), 1);
}

TEST_F(NatsTransportTest, WhatThePageMissedIsResentWhenAsked)
{
    auto page = sessionPage();
    // The init's answer went astray: the page asks for everything after 0.
    page->send("r 1 0\n");
    EXPECT_EQ(headAndId(page->next()), std::make_pair(std::string("m 1 1\n"), 0));
    // Acknowledged now: a beat is answered with a beat, and nothing is resent.
    page->send("h 1 1\n");
    EXPECT_EQ(page->next().value_or("nothing"), "h 1 1\n");
}

TEST_F(NatsTransportTest, ThePageClosingEndsTheSession)
{
    auto page = sessionPage();
    ASSERT_EQ(host().transports().size(), 1u);
    OrvPointer<OrvParlonNatsTransport> transport(host().transports().front());
    page->send("c 1 1\n");
    // Waits until the transport object itself is gone, which the guarded pointer shows by turning
    // null, and not only until the host has dropped it from its list. The empty warnings below
    // mark this as an ordinary end.
    EXPECT_TRUE(orvProcessEventsUntil([&] { return transport.isNull(); }));
    EXPECT_TRUE(nats->transports().empty());
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(NatsTransportTest, ASilentSessionEndsAndThePageIsTold)
{
    settings.sessionTimeout = 300ms;
    auto page = sessionPage();
    // The name is read while the session lives, because the transport is gone by the time the log
    // is checked.
    const std::string name = host().transports().front()->objectName().toStdString();
    EXPECT_EQ(page->nextNotBeat(5s).value_or("nothing"), "c 1 1\n");
    EXPECT_TRUE(orvProcessEventsUntil([&] { return nats->transports().empty(); }));
    EXPECT_TRUE(log.contains("NATS session " + name + " sent nothing for 300 ms; the session was ended"));
}

TEST_F(NatsTransportTest, TooMuchUnacknowledgedEndsTheSession)
{
    settings.resendBufferSize = 2;
    // An interval far longer than the test keeps timed resends out of the frames read below.
    settings.resendInterval = 60s;
    auto page = sessionPage();
    const std::string name = host().transports().front()->objectName().toStdString();
    // The page acknowledges nothing it receives: init's answer, and one call's.
    page->send("m 2 0\n{\"type\":6,\"object\":\"counter\",\"method\":6,\"args\":[],\"id\":1}");
    ASSERT_TRUE(page->next());
    page->send("m 3 0\n{\"type\":6,\"object\":\"counter\",\"method\":6,\"args\":[],\"id\":2}");
    // The answers numbered 1 and 2 fill the buffer of 2. The answer to the page's message 3 would
    // be a third, so the session closes instead: "c 2 3" says that the host sent up to 2 and
    // received up to 3.
    EXPECT_EQ(page->nextNotBeat().value_or("nothing"), "c 2 3\n");
    EXPECT_TRUE(orvProcessEventsUntil([&] { return nats->transports().empty(); }));
    EXPECT_TRUE(log.contains("NATS session " + name + " left 2 messages unacknowledged; the session was ended"));
}

TEST_F(NatsTransportTest, TooManyUnacknowledgedBytesEndTheSession)
{
    // The init's answer is kept whatever its size; nothing more fits.
    settings.resendBufferBytes = 100;
    settings.resendInterval = 60s;
    auto page = sessionPage();
    const std::string name = host().transports().front()->objectName().toStdString();
    page->send("m 2 0\n{\"type\":6,\"object\":\"counter\",\"method\":6,\"args\":[],\"id\":1}");
    // The call was received but its answer did not fit beside the init's, so the close carries 1
    // as the last number sent and 2 as the last received. Only the init's answer is counted as
    // unacknowledged in the log.
    EXPECT_EQ(page->nextNotBeat().value_or("nothing"), "c 1 2\n");
    EXPECT_TRUE(orvProcessEventsUntil([&] { return nats->transports().empty(); }));
    EXPECT_TRUE(log.contains("NATS session " + name + " left 1 messages unacknowledged; the session was ended"));
}

TEST_F(NatsTransportTest, SendsFromSeveralThreadsAreNumberedInTheOrderPublished)
{
    // A published object on a worker thread: its signal messages are sent
    // from there while the channel's thread answers calls.
    OrvThread worker;
    worker.start();
    TestObject remote;
    // The object moves to the worker before it is registered, so the channel finds it already
    // living on the other thread.
    remote.moveToThread(&worker);
    channel.registerObject(OrvString("remote"), &remote);
    auto page = sessionPage();
    page->send("m 2 1\n{\"type\":7,\"object\":\"remote\",\"signal\":22}");
    orvProcessEventsUntil([&] { return page->pending() > 0; }, 500ms); // the beat for it, if any
    constexpr int emissions = 200;
    constexpr int calls = 50;
    // Posted so that the signals are emitted on the worker, while this thread sends the calls and
    // runs the host's loop in nextNotBeat(). The two sources then compete for the session's next
    // number.
    worker.post([&remote] {
        for (int i = 1; i <= emissions; ++i)
            remote.valuesChanged(i, OrvString("x"));
    });
    for (int i = 0; i < calls; ++i)
        page->send("m " + std::to_string(3 + i)
                   + " 1\n{\"type\":6,\"object\":\"counter\",\"method\":6,\"args\":[],\"id\":" + std::to_string(10 + i)
                   + "}");
    // sessionPage() has already taken the host's message 1. The 200 signals and 50 answers should
    // then be numbered 2 to 251 in whatever mix the two threads produce.
    std::uint64_t expected = 2;
    int signals = 0;
    int answers = 0;
    while (signals < emissions || answers < calls) {
        const auto frame = page->nextNotBeat();
        ASSERT_TRUE(frame) << "after " << signals << " signals and " << answers << " answers";
        const auto parsed = orvParseNatsFrame(*frame);
        ASSERT_TRUE(parsed && parsed->kind == OrvNatsFrame::Message) << *frame;
        // A number below the expected one is a repeat and is dropped before it is counted. A
        // number above it means a gap or a swap, and fails the check that follows.
        if (parsed->sequence < expected)
            continue; // resent, since this page acknowledges nothing
        ASSERT_EQ(parsed->sequence, expected++) << "numbers arrive in order, none skipped";
        const int type = OrvJsonDocument::fromJson(parsed->body).object().value(OrvString("type")).toInt();
        signals += type == 1;
        answers += type == 10;
    }
    EXPECT_EQ(counter.count(), calls);
    // The order matters: the object leaves the channel and the host closes while the worker still
    // runs, and the thread is joined before remote and worker go out of scope.
    channel.deregisterObject(&remote);
    nats.reset();
    worker.quit();
    worker.wait();
}

TEST_F(NatsTransportTest, ClosingTheHostTellsEveryPage)
{
    auto first = sessionPage();
    auto second = sessionPage();
    // Destroying the host must itself send the closing frames. Both pages read theirs afterwards,
    // when only the nats-server and their own connections are left.
    nats.reset();
    EXPECT_EQ(first->nextNotBeat().value_or("nothing"), "c 1 1\n");
    EXPECT_EQ(second->nextNotBeat().value_or("nothing"), "c 1 1\n");
}

TEST_F(NatsTransportTest, AnUnreachableClusterIsAWarning)
{
    settings.servers = {OrvString::fromUtf8("nats://127.0.0.1:" + std::to_string(NatsServerProcess::freePort()))};
    settings.connectTimeout = 500ms;
    // A host of its own instead of host(), which would retry for 10 s and then clear the log. With
    // a single start() the warning must appear exactly once.
    OrvParlonNatsServer unreachable(&channel, settings);
    EXPECT_FALSE(unreachable.start());
    EXPECT_EQ(log.count("NATS host cannot connect to " + settings.servers.front().toStdString()), 1);
}

} // namespace
