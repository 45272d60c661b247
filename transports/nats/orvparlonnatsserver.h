// OrvParlonNatsServer: serves a channel to pages through a NATS cluster.
//
//   OrvParlon channel;
//   channel.registerObject("counter", &counter);
//   OrvNatsSettings settings;
//   settings.servers = {OrvString("nats://127.0.0.1:4222")};
//   OrvParlonNatsServer server(&channel, settings);   // host name "parlon"
//   if (server.start())
//       OrvParlonNatsServer::execUntilTerminated();
//
// A page's hello, a request on "PREFIX.NAME.hello" (see natsTransport() of
// the client package), creates a session: an OrvParlonNatsTransport, a
// child of the server, connected to the channel, so each page is one client
// of the channel as over any other transport. The session's subjects are
// "PREFIX.NAME.in.SPACE.ID" (page to host) and "PREFIX.NAME.out.SPACE.ID"
// (host to page), ID 32 random hexadecimal digits and SPACE the page's own
// namespace (its NATS user's, where the cluster's permissions keep users
// apart; docs/nats.md). The NATS client reconnects to another server by
// itself when one fails; sessions go on meanwhile.
//
// Thread safety: lives on, and is used from, the thread that creates it;
// the NATS client's threads hand it their work through that thread's loop.
// The channel should live there too.
#pragma once

#include "transports/nats/orvnatssettings.h"

#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvtimer.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class OrvNatsLink;
struct OrvNatsEvent;
class OrvParlon;
class OrvParlonNatsTransport;

/// Serves a channel to pages through a NATS cluster, one session per page's hello.
class OrvParlonNatsServer : public OrvObject
{
    ORV_OBJECT(OrvParlonNatsServer, OrvObject)

public:
    /// A server for `channel`; start() connects it.
    explicit OrvParlonNatsServer(OrvParlon *channel, OrvNatsSettings settings = {}, OrvObject *parent = nullptr);
    /// Ends every session, telling its page, and disconnects.
    ~OrvParlonNatsServer() override;

    /// Connects to the cluster and starts taking hellos. On failure writes a
    /// warning and gives false.
    bool start();
    /// Ends every session (telling the pages) and disconnects.
    void close();
    /// Connected, or reconnecting after a server failed.
    bool isStarted() const;

    /// The subject pages send their hello to.
    OrvString helloSubject() const;
    /// The settings it was made with.
    const OrvNatsSettings &settings() const { return m_settings; }
    /// The servers as one text, "nats://a:4222,nats://b:4222".
    OrvString serverList() const;

    /// The open sessions' transports.
    OrvList<OrvParlonNatsTransport *> transports() const;

    /// Runs the calling thread's event loop until SIGINT or SIGTERM (or a
    /// quit), then closes every server of this thread; gives the signal's
    /// number, or 0.
    static int execUntilTerminated();

    /// Signal: a page said hello; its transport is already connected to the channel.
    void newConnection(OrvParlonNatsTransport *transport);

private:
    friend class OrvParlonNatsTransport;
    friend class OrvNatsLink;
    void drain();
    void handle(OrvNatsEvent &event);
    void hello(const OrvNatsEvent &event);
    void sessionFrame(const OrvNatsEvent &event);
    void tick();
    void endSession(OrvParlonNatsTransport *transport, bool tellPage);
    void owesAcknowledgement(OrvParlonNatsTransport *transport);
    std::string subject(const char *kind) const;

    OrvPointer<OrvParlon> m_channel;
    const OrvNatsSettings m_settings;
    std::shared_ptr<OrvNatsLink> m_link;
    std::unordered_map<std::string, OrvParlonNatsTransport *> m_sessions;
    std::vector<OrvPointer<OrvParlonNatsTransport>> m_ackOwed;
    OrvTimer m_ticker;
    int m_ticks = 0;
};
