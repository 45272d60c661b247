// What the server and its transports share: the NATS connection, and the
// queue through which the client's threads hand their work to the server's.
#pragma once

#include "platform/base/orvstring.h"

#include <nats/nats.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class OrvParlonNatsServer;
class OrvThread;

// Arrived on one of the NATS client's threads, handled on the server's.
struct OrvNatsEvent
{
    enum Kind { Hello, SessionFrame, Disconnected, Reconnected, Closed, Error };
    Kind kind = Hello;
    std::string subject;
    std::string reply;
    std::string data;
};

class OrvNatsLink : public std::enable_shared_from_this<OrvNatsLink>
{
public:
    // The server's thread, once no transport sends any more: unsubscribes and
    // closes the connection. The client then lets go of its callbacks' holders.
    void shutdown();

    // Thread safe, as the client is. False when there is no connection.
    bool publish(const std::string &subject, std::string_view head, std::string_view body = {});

    // The client's threads: queue an event; one posted handler takes all.
    void add(OrvNatsEvent event);
    // The server's thread.
    std::vector<OrvNatsEvent> take();

    natsConnection *connection = nullptr;
    std::vector<natsSubscription *> subscriptions;
    OrvThread *thread = nullptr;
    // The server's thread only; null once the server is gone.
    OrvParlonNatsServer *server = nullptr;

private:
    std::mutex m_mutex;
    std::vector<OrvNatsEvent> m_events;
    bool m_drainPosted = false;
};
