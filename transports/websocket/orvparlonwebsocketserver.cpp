/*
 * Gives every session the socket server accepts a transport of its own, owned by this object as a
 * child, and ties that transport to the channel until the connection ends. The child list is the
 * only record of connections: transports() filters it, and closing, teardown and the wait at
 * shutdown all read it from there. A per-thread list, kept up by the constructor and destructor,
 * lets the static execUntilTerminated() find the servers it has to stop. Listening, address
 * queries and TLS reloading are passed on to the socket server.
 */
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "transports/websocket/orvparlonwebsockettransport.h"
#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"

#include "channel/orvparlon.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <vector>

ORV_REFLECT(OrvParlonWebSocketServer).signal<&OrvParlonWebSocketServer::newConnection>("newConnection", {"transport"});

namespace {
// The servers of each thread, for execUntilTerminated().
thread_local std::vector<OrvParlonWebSocketServer *> serversOfThisThread;
} // namespace

void OrvParlonWebSocketServer::newConnection(OrvParlonWebSocketTransport *transport)
{
    orvEmit(this, &OrvParlonWebSocketServer::newConnection, transport);
}

// The socket server runs on the event loop of the constructing thread. Its session handler holds a
// bare `this`, which is why the destructor resets m_server before anything else.
OrvParlonWebSocketServer::OrvParlonWebSocketServer(OrvParlon *channel, OrvWebSocketSettings settings, OrvObject *parent)
    : OrvObject(parent), m_channel(channel),
      m_server(std::make_unique<OrvWebSocketServer>(OrvThread::currentThread()->ioContext(), std::move(settings)))
{
    m_server->setSessionHandler(
        [this](std::shared_ptr<OrvWebSocketSession> session) { addSession(std::move(session)); });
    serversOfThisThread.push_back(this);
}

OrvParlonWebSocketServer::~OrvParlonWebSocketServer()
{
    // Before the children go, so that no new transport appears meanwhile.
    m_server.reset();
    std::erase(serversOfThisThread, this);
    // Must happen in this body: m_channel is destroyed before the base class runs its destructor,
    // and releaseTransport() needs it.
    for (OrvParlonWebSocketTransport *transport : transports())
        releaseTransport(transport);
}

void OrvParlonWebSocketServer::releaseTransport(OrvParlonWebSocketTransport *transport)
{
    // The channel is not owned and may be gone already; then there is nothing to disconnect from.
    if (OrvParlon *channel = m_channel.data())
        channel->disconnectFrom(transport);
}

bool OrvParlonWebSocketServer::listen(const OrvString &address, std::uint16_t port)
{
    return m_server->listen(address, port);
}

void OrvParlonWebSocketServer::close() { m_server->close(); }

void OrvParlonWebSocketServer::closeConnections()
{
    for (OrvParlonWebSocketTransport *transport : transports())
        transport->close(OrvWebSocketSession::GoingAway);
}

int OrvParlonWebSocketServer::execUntilTerminated(std::chrono::milliseconds grace)
{
    OrvThread *thread = OrvThread::currentThread();
    // Shared with the handler, which runs (aborted) after we return when no signal came.
    const auto received = std::make_shared<int>(0);
    {
        // Leaving this block destroys the signal set and cancels the wait. If no signal came, the
        // handler is still queued with an error and runs in a later round of the loop, where the
        // early return keeps it from quitting that loop.
        boost::asio::signal_set signals(thread->ioContext(), SIGINT, SIGTERM);
        signals.async_wait([thread, received](const boost::system::error_code &error, int number) {
            if (error)
                return;
            *received = number;
            thread->quit(0);
        });
        thread->exec();
    }

    // A copy of weak pointers, because events processed below may destroy servers or create new
    // ones, which changes the thread's list. A server that has gone reads as null and counts as
    // finished.
    std::vector<OrvPointer<OrvParlonWebSocketServer>> servers(serversOfThisThread.begin(), serversOfThisThread.end());
    for (const OrvPointer<OrvParlonWebSocketServer> &server : servers) {
        if (server) {
            server->close();
            server->closeConnections();
        }
    }
    // The loop has to keep turning here: close handshakes and the transports' deleteLater() only
    // progress through its events. Connections still open after `grace` are left to the server's
    // destructor.
    orvProcessEventsUntil(
        [&] {
            return std::all_of(servers.begin(), servers.end(), [](const OrvPointer<OrvParlonWebSocketServer> &server) {
                return !server || server->transports().empty();
            });
        },
        grace);
    return *received;
}

bool OrvParlonWebSocketServer::isListening() const { return m_server->isListening(); }

OrvString OrvParlonWebSocketServer::serverAddress() const { return m_server->serverAddress(); }

std::uint16_t OrvParlonWebSocketServer::serverPort() const { return m_server->serverPort(); }

OrvString OrvParlonWebSocketServer::url() const { return m_server->url(); }

bool OrvParlonWebSocketServer::reloadTls() { return m_server->reloadTls(); }

OrvList<OrvParlonWebSocketTransport *> OrvParlonWebSocketServer::transports() const
{
    OrvList<OrvParlonWebSocketTransport *> result;
    for (OrvObject *child : children()) {
        if (auto *transport = orvobject_cast<OrvParlonWebSocketTransport *>(child))
            result.push_back(transport);
    }
    return result;
}

void OrvParlonWebSocketServer::addSession(std::shared_ptr<OrvWebSocketSession> session)
{
    // The channel can be destroyed while the server still listens, so a late client is closed with
    // 1001 and gets no transport.
    if (!m_channel) {
        // Nobody to serve any more.
        session->close(OrvWebSocketSession::GoingAway);
        return;
    }
    // Owned by this server as its parent. It is connected before it is announced, so receivers of
    // newConnection can already rely on the channel.
    auto *transport = new OrvParlonWebSocketTransport(std::move(session), this);
    m_channel->connectTo(transport);
    newConnection(transport);
}
