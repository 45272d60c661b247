// A host that runs out of file descriptors keeps serving the connections it
// has and accepts again once descriptors are free. The server runs in a
// child process whose descriptor limit is lowered just above what it uses.
#include "tests/websocket/websockettestclient.h"

#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

#include "platform/json/orvjson.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int spareDescriptors = 4;

// The child's warnings go to the parent through this pipe, one line each.
int warningPipe = -1;

void sendWarningToParent(OrvMsgType, const OrvMessageLogContext &, const OrvString &message)
{
    const std::string line = message.toStdString() + "\n";
    if (write(warningPipe, line.data(), line.size()) < 0)
        _exit(6);
}

int highestOpenDescriptor()
{
    int highest = -1;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(dir))
            highest = std::max(highest, std::atoi(entry->d_name));
        closedir(dir);
    }
    return highest;
}

// The child: an echo server allowed `spareDescriptors` more descriptors
// than it holds once listening. Writes its port to `portPipe`; ends when
// the parent ends it, or by itself after a while.
[[noreturn]] void runChildServer(int portPipe, int warnings)
{
    warningPipe = warnings;
    orvInstallMessageHandler(sendWarningToParent);
    boost::asio::io_context io;
    std::vector<std::shared_ptr<OrvWebSocketSession>> sessions;
    OrvWebSocketServer server(io);
    server.setSessionHandler([&](std::shared_ptr<OrvWebSocketSession> session) {
        OrvWebSocketSession *raw = session.get();
        sessions.push_back(session);
        session->start(
            {.onMessage = [raw](const OrvJsonObject &message) { raw->sendMessage(message); }, .onClosed = [] {}});
    });
    if (!server.listen())
        _exit(2);
    // Nothing is accepted before the loop runs, so the parent may connect at once.
    const std::uint16_t port = server.serverPort();
    if (write(portPipe, &port, sizeof port) != ssize_t(sizeof port))
        _exit(4);
    close(portPipe);
    const rlim_t ceiling = rlim_t(highestOpenDescriptor() + 1 + spareDescriptors);
    const rlimit limit{ceiling, ceiling};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(3);
    // Fill every free number below the limit, then free exactly the spares.
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back(fd);
    if (int(fillers.size()) < spareDescriptors)
        _exit(5);
    for (int i = 0; i < spareDescriptors; ++i) {
        close(fillers.back());
        fillers.pop_back();
    }
    io.run_for(std::chrono::seconds(60));
    _exit(0);
}

TEST(WebSocketFdExhaustion, OpenConnectionsAreServedAndAcceptingResumesOnceDescriptorsAreFree)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes take descriptors of their own when they need
    // them; in a process kept short of descriptors they write into sockets.
    GTEST_SKIP() << "runs in builds without sanitizers";
#endif
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int warningFds[2];
    ASSERT_EQ(pipe2(warningFds, O_NONBLOCK), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        close(warningFds[0]);
        runChildServer(fds[1], warningFds[1]);
    }
    close(fds[1]);
    close(warningFds[1]);
    std::uint16_t port = 0;
    const bool gotPort = read(fds[0], &port, sizeof port) == ssize_t(sizeof port);
    close(fds[0]);
    struct ChildGuard
    {
        pid_t pid;
        ~ChildGuard()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } guard{child};
    ASSERT_TRUE(gotPort) << "the child server did not start";

    boost::asio::io_context &io = OrvThread::currentThread()->ioContext();
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    auto connect = [&] {
        clients.push_back(std::make_unique<WebSocketTestClient>(io));
        clients.back()->connect(port);
        return clients.back().get();
    };
    auto echoes = [&](WebSocketTestClient *client, const std::string &text) {
        const std::size_t before = client->texts().size();
        client->sendText(text);
        return orvProcessEventsUntil([&] { return client->texts().size() > before; }) && client->texts().back() == text;
    };

    // The descriptors the child has left, one per connection.
    std::vector<WebSocketTestClient *> served;
    for (int i = 0; i < spareDescriptors; ++i) {
        served.push_back(connect());
        ASSERT_TRUE(orvProcessEventsUntil([&] { return served.back()->isOpen(); })) << "connection " << i;
    }
    // Past them the child cannot accept: these wait in its backlog.
    std::vector<WebSocketTestClient *> waiting = {connect(), connect()};
    for (WebSocketTestClient *client : served)
        EXPECT_TRUE(echoes(client, R"({"still":"served"})"));
    for (WebSocketTestClient *client : waiting)
        EXPECT_FALSE(client->isOpen());

    // Two connections end: the two waiting ones get their descriptors.
    served[0]->close();
    served[1]->close();
    ASSERT_TRUE(orvProcessEventsUntil(
        [&] { return std::all_of(waiting.begin(), waiting.end(), [](WebSocketTestClient *c) { return c->isOpen(); }); },
        std::chrono::seconds(10)));
    for (WebSocketTestClient *client : waiting)
        EXPECT_TRUE(echoes(client, R"({"accepted":"again"})"));
    EXPECT_TRUE(echoes(served[2], R"({"still":"served"})"));

    // Running out was said once, however often accepting was retried.
    std::string warnings;
    char chunk[4096];
    for (ssize_t n; (n = read(warningFds[0], chunk, sizeof chunk)) > 0;)
        warnings.append(chunk, std::size_t(n));
    close(warningFds[0]);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(warnings,
              formatted(OrvWebSocketWarnings::outOfDescriptors, address.c_str(), "Too many open files") + "\n");
}

} // namespace
