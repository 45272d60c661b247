// WebSocketSessionFixture: a server on the test thread's loop whose sessions
// record what they receive and echo it (a test may handle messages its own
// way by overriding onMessage), with clients connected to it, and a teardown
// that leaves nothing of the test on the shared loop.
#pragma once

#include "tests/support/logcapture.h"
#include "tests/websocket/websockettestclient.h"

#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"

#include "platform/json/orvjson.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

inline boost::asio::io_context &loop() { return OrvThread::currentThread()->ioContext(); }

// A compact JSON object of exactly `size` bytes: {"pad":"xxx..."}.
inline std::string objectOfSize(std::size_t size, char fill = 'x')
{
    const std::string empty = R"({"pad":""})";
    return R"({"pad":")" + std::string(size - empty.size(), fill) + R"("})";
}

class WebSocketSessionFixture : public ::testing::Test
{
protected:
    void startServer(OrvWebSocketSettings settings = {})
    {
        server = std::make_unique<OrvWebSocketServer>(loop(), std::move(settings));
        server->setSessionHandler([this](std::shared_ptr<OrvWebSocketSession> session) {
            OrvWebSocketSession *raw = session.get();
            sessions.push_back(session);
            session->start({.onMessage = [this, raw](const OrvJsonObject &message) { onMessage(raw, message); },
                            .onClosed = [this, raw] { closed.push_back(raw); }});
        });
        ASSERT_TRUE(server->listen());
        ASSERT_NE(server->serverPort(), 0);
    }

    // Records the message and, when `echo` is set, sends it back.
    virtual void onMessage(OrvWebSocketSession *session, const OrvJsonObject &message)
    {
        received.push_back(message);
        if (echo)
            session->sendMessage(message);
    }

    WebSocketTestClient &connect(std::string origin = {}, bool reading = true, int receiveBufferSize = 0)
    {
        clients.push_back(std::make_unique<WebSocketTestClient>(loop()));
        clients.back()->connect(server->serverPort(), std::move(origin), reading, receiveBufferSize);
        return *clients.back();
    }

    // Connects and waits until the host holds the session. Callers take the two
    // with std::tie into variables: clang 14 cannot capture structured bindings
    // in the lambdas the tests wait with.
    std::pair<WebSocketTestClient *, std::shared_ptr<OrvWebSocketSession>> connectOpen()
    {
        const std::size_t before = sessions.size();
        WebSocketTestClient &client = connect();
        EXPECT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && sessions.size() > before; }));
        return {&client, sessions.size() > before ? sessions.back() : nullptr};
    }

    bool wasClosed(const std::shared_ptr<OrvWebSocketSession> &session) const
    {
        return std::count(closed.begin(), closed.end(), session.get()) > 0;
    }

    void TearDown() override
    {
        server.reset();
        clients.clear();
        std::vector<std::weak_ptr<OrvWebSocketSession>> gone(sessions.begin(), sessions.end());
        for (const auto &session : sessions) {
            session->detach();
            session->abort();
        }
        sessions.clear();
        // Leave nothing of this test on the shared loop for the next one.
        EXPECT_TRUE(orvProcessEventsUntil(
            [&] { return std::all_of(gone.begin(), gone.end(), [](const auto &weak) { return weak.expired(); }); }));
    }

    LogCapture log;
    std::unique_ptr<OrvWebSocketServer> server;
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    std::vector<std::shared_ptr<OrvWebSocketSession>> sessions;
    std::vector<OrvJsonObject> received;
    std::vector<OrvWebSocketSession *> closed;
    bool echo = true;
};
