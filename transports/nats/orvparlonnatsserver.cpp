/*
 * Accepts page sessions over NATS and runs them all on the thread that called start(). The
 * client's callbacks copy each message or connection change into an event and queue it on the
 * link; a posted handler then drains the queue on the server's thread. There a hello creates a
 * transport and connects it to the channel, and a session frame goes to the transport named by its
 * subject. A ticker sends the acknowledgements owed and ends the sessions that fail their check.
 * Closing ends the sessions before it shuts the link, so that their last frames can still go out.
 */
#include "transports/nats/orvparlonnatsserver.h"

#include "transports/nats/orvnatslink_p.h"
#include "transports/nats/orvnatswarnings_p.h"
#include "transports/nats/orvparlonnatstransport.h"

#include "channel/orvparlon.h"
#include "platform/base/orvlogging.h"
#include "platform/base/orvuuid.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>

ORV_REFLECT(OrvParlonNatsServer).signal<&OrvParlonNatsServer::newConnection>("newConnection", {"transport"});

namespace {

// The servers of each thread, for execUntilTerminated().
thread_local std::vector<OrvParlonNatsServer *> natsServersOfThisThread;

// How often acknowledgements owed are sent; every fifth tick also looks for
// silent sessions and messages to resend.
constexpr std::chrono::milliseconds tickInterval{100};
// Five ticks of 100 ms: the check runs every 500 ms, so a timeout is noticed up to about half a
// second late.
constexpr int ticksPerCheck = 5;

// A subject token a page or a host may name itself with.
bool isToken(std::string_view text)
{
    // Dots, blanks and the wildcards '*' and '>' fail the test below, so a name can neither add a
    // level to a subject nor match other subjects.
    if (text.empty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The hello's answer and members ({"space"} in, the rest out).
namespace Key {
constexpr char space[] = "space";
constexpr char session[] = "session";
constexpr char in[] = "in";
constexpr char out[] = "out";
constexpr char heartbeat[] = "heartbeat";
constexpr char timeout[] = "timeout";
constexpr char error[] = "error";
} // namespace Key
constexpr char defaultSpace[] = "public";

// Each callback of the client gets a holder of the link as its closure, freed
// when the client says it will call no more.
struct LinkRef
{
    // Shared ownership keeps the link alive for callbacks that still run after the server has let
    // go of it.
    std::shared_ptr<OrvNatsLink> link;
};

// Runs on a client thread, so it touches only the message and the link. Everything is copied into
// the event, because the message is gone by the time the server's thread handles it.
void onMessage(natsMsg *message, void *closure, OrvNatsEvent::Kind kind)
{
    auto *ref = static_cast<LinkRef *>(closure);
    OrvNatsEvent event;
    event.kind = kind;
    event.subject = natsMsg_GetSubject(message);
    if (const char *reply = natsMsg_GetReply(message))
        event.reply = reply;
    // Copied by length, so zero bytes in the data survive.
    event.data.assign(natsMsg_GetData(message), std::size_t(natsMsg_GetDataLength(message)));
    // The handler owns the message. Destroying it here, ahead of the early return, covers both
    // ways out.
    natsMsg_Destroy(message);
    // A hello that wants no answer cannot start a session.
    if (kind == OrvNatsEvent::Hello && event.reply.empty())
        return;
    ref->link->add(std::move(event));
}

void onHello(natsConnection *, natsSubscription *, natsMsg *message, void *closure)
{
    onMessage(message, closure, OrvNatsEvent::Hello);
}

void onSessionFrame(natsConnection *, natsSubscription *, natsMsg *message, void *closure)
{
    onMessage(message, closure, OrvNatsEvent::SessionFrame);
}

void onSubscriptionComplete(void *closure) { delete static_cast<LinkRef *>(closure); }

void onConnectionEvent(natsConnection *, void *closure, OrvNatsEvent::Kind kind)
{
    OrvNatsEvent event;
    event.kind = kind;
    static_cast<LinkRef *>(closure)->link->add(std::move(event));
}

void onDisconnected(natsConnection *connection, void *closure)
{
    onConnectionEvent(connection, closure, OrvNatsEvent::Disconnected);
}

void onReconnected(natsConnection *connection, void *closure)
{
    onConnectionEvent(connection, closure, OrvNatsEvent::Reconnected);
}

// The connection's four callbacks share one holder, and only this last one frees it, after its own
// use. A close made by shutdown() also ends here; its event then finds no server on the link and
// is discarded.
void onClosed(natsConnection *connection, void *closure)
{
    onConnectionEvent(connection, closure, OrvNatsEvent::Closed);
    delete static_cast<LinkRef *>(closure);
}

void onError(natsConnection *, natsSubscription *, natsStatus status, void *closure)
{
    OrvNatsEvent event;
    event.kind = OrvNatsEvent::Error;
    event.data = natsStatus_GetText(status);
    if (const char *last = nats_GetLastError(nullptr); last && *last) {
        event.data += ": ";
        event.data += last;
    }
    static_cast<LinkRef *>(closure)->link->add(std::move(event));
}

// The client keeps its last error per thread, so ask on the thread whose call failed, before
// another failing call replaces the text. Without such a text the status's general description is
// used.
std::string lastError(natsStatus status)
{
    const char *last = nats_GetLastError(nullptr);
    return last && *last ? std::string(last) : std::string(natsStatus_GetText(status));
}

} // namespace

// ---------------------------------------------------------------------------
// OrvNatsLink

void OrvNatsLink::shutdown()
{
    // Cleared first: a handler already posted then only empties the queue, and a drain() in
    // progress stops before its next event.
    server = nullptr;
    // The exchanges here and below leave the members empty, so a second shutdown() does nothing.
    for (natsSubscription *subscription : std::exchange(subscriptions, {})) {
        natsSubscription_Unsubscribe(subscription);
        natsSubscription_Destroy(subscription);
    }
    if (natsConnection *closing = std::exchange(connection, nullptr)) {
        natsConnection_Close(closing);
        natsConnection_Destroy(closing);
    }
}

bool OrvNatsLink::publish(const std::string &subject, std::string_view head, std::string_view body)
{
    if (!connection)
        return false;
    // One buffer per thread joins head and body without a lock, and without a new allocation once
    // it has grown large enough.
    thread_local std::string frame;
    frame.assign(head);
    frame.append(body);
    // True means that the client took the frame, not that a server or a page has it. While
    // reconnecting, the client keeps it in its own buffer of reconnectBufferSize bytes.
    return natsConnection_Publish(connection, subject.c_str(), frame.data(), int(frame.size())) == NATS_OK;
}

void OrvNatsLink::add(OrvNatsEvent event)
{
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        // Only the first event after a take() posts a handler, so a burst of 500 messages that
        // arrives before it runs costs one post. The flag changes under the queue's lock: an event
        // either joins the batch still to be taken or posts a handler of its own.
        if (std::exchange(m_drainPosted, true))
            return;
    }
    // The link outlives the handler: the posted copy keeps it.
    thread->post([self = shared_from_this()] {
        // Without a server the events are still taken, which frees them and resets the flag.
        if (OrvParlonNatsServer *server = self->server)
            server->drain();
        else
            self->take();
    });
}

std::vector<OrvNatsEvent> OrvNatsLink::take()
{
    std::vector<OrvNatsEvent> taken;
    const std::lock_guard lock(m_mutex);
    taken.swap(m_events);
    // Must stay under the same lock as the swap. If it were reset later, an event added in between
    // would see the flag set, post nothing and lie in the queue unhandled.
    m_drainPosted = false;
    return taken;
}

// ---------------------------------------------------------------------------
// OrvParlonNatsServer

void OrvParlonNatsServer::newConnection(OrvParlonNatsTransport *transport)
{
    orvEmit(this, &OrvParlonNatsServer::newConnection, transport);
}

OrvParlonNatsServer::OrvParlonNatsServer(OrvParlon *channel, OrvNatsSettings settings, OrvObject *parent)
    : OrvObject(parent), m_channel(channel), m_settings(std::move(settings)), m_ticker(this)
{
    m_ticker.callOnTimeout(this, [this] { tick(); });
    // The list belongs to the constructing thread, so the server must be destroyed on that thread
    // too: the destructor searches only its own thread's list.
    natsServersOfThisThread.push_back(this);
}

OrvParlonNatsServer::~OrvParlonNatsServer()
{
    std::erase(natsServersOfThisThread, this);
    close();
}

// With the default settings, subject("in.*.*") gives "parlon.parlon.in.*.*".
std::string OrvParlonNatsServer::subject(const char *kind) const
{
    std::string subject(m_settings.subjectPrefix.utf8View());
    subject += '.';
    subject += m_settings.hostName.utf8View();
    subject += '.';
    subject += kind;
    return subject;
}

OrvString OrvParlonNatsServer::helloSubject() const { return OrvString::fromUtf8(subject("hello")); }

OrvString OrvParlonNatsServer::serverList() const
{
    OrvString list;
    for (const OrvString &server : m_settings.servers) {
        if (!list.isEmpty())
            list += OrvString(",");
        list += server;
    }
    // start() has the same fallback address; change both together.
    return list.isEmpty() ? OrvString("nats://127.0.0.1:4222") : list;
}

// Stays true while the client is reconnecting, since only close() drops the link.
bool OrvParlonNatsServer::isStarted() const { return m_link != nullptr; }

// Blocks while it connects and subscribes. The calling thread becomes the one on which events are
// handled, so it needs a running loop. A failure leaves m_link null, and start() may be called
// again.
bool OrvParlonNatsServer::start()
{
    if (m_link)
        return true;
    // Both names become part of the subscribed subjects, where a dot or a wildcard would change
    // what is matched.
    if (!isToken(m_settings.hostName.utf8View()) || !isToken(m_settings.subjectPrefix.utf8View())) {
        orvWarning(OrvNatsWarnings::badHostName, m_settings.hostName.toUtf8().constData());
        return false;
    }
    auto link = std::make_shared<OrvNatsLink>();
    link->thread = OrvThread::currentThread();

    std::vector<std::string> servers;
    for (const OrvString &server : m_settings.servers)
        servers.emplace_back(server.utf8View());
    if (servers.empty())
        servers.emplace_back("nats://127.0.0.1:4222");
    // These point into the strings above, so that vector must not change until the options have
    // been set.
    std::vector<const char *> serverPointers;
    for (const std::string &server : servers)
        serverPointers.push_back(server.c_str());

    natsOptions *options = nullptr;
    natsStatus status = natsOptions_Create(&options);
    auto *connectionRef = new LinkRef{link};
    const auto text = [](const OrvString &value) { return std::string(value.utf8View()); };
    // From here each step runs only if all before it succeeded, so the status reported below is
    // that of the first failure.
    if (status == NATS_OK)
        status = natsOptions_SetServers(options, serverPointers.data(), int(serverPointers.size()));
    if (status == NATS_OK)
        status = natsOptions_SetName(options, text(m_settings.connectionName).c_str());
    // -1 removes the limit on attempts. With a limit the client would give up in a long outage and
    // close the connection, which ends every session.
    if (status == NATS_OK)
        status = natsOptions_SetMaxReconnect(options, -1);
    if (status == NATS_OK)
        status = natsOptions_SetReconnectWait(options, m_settings.reconnectWait.count());
    if (status == NATS_OK)
        status = natsOptions_SetTimeout(options, m_settings.connectTimeout.count());
    if (status == NATS_OK)
        status = natsOptions_SetReconnectBufSize(options, m_settings.reconnectBufferSize);
    if (status == NATS_OK)
        status = natsOptions_SetSendAsap(options, m_settings.sendAtOnce);
    if (status == NATS_OK)
        status = natsOptions_SetDisconnectedCB(options, onDisconnected, connectionRef);
    if (status == NATS_OK)
        status = natsOptions_SetReconnectedCB(options, onReconnected, connectionRef);
    if (status == NATS_OK)
        status = natsOptions_SetClosedCB(options, onClosed, connectionRef);
    if (status == NATS_OK)
        status = natsOptions_SetErrorHandler(options, onError, connectionRef);
    if (status == NATS_OK && !m_settings.user.isEmpty())
        status = natsOptions_SetUserInfo(options, text(m_settings.user).c_str(), text(m_settings.password).c_str());
    if (status == NATS_OK && !m_settings.token.isEmpty())
        status = natsOptions_SetToken(options, text(m_settings.token).c_str());
    // No separate seed file is passed: a .creds file holds both the user's token and its seed.
    if (status == NATS_OK && !m_settings.credentialsFile.isEmpty())
        status = natsOptions_SetUserCredentialsFromFiles(options, text(m_settings.credentialsFile).c_str(), nullptr);
    // Only this branch turns TLS on by itself; the certificate step below just loads its files.
    if (status == NATS_OK && !m_settings.tlsCaFile.isEmpty()) {
        status = natsOptions_SetSecure(options, true);
        if (status == NATS_OK)
            status = natsOptions_LoadCATrustedCertificates(options, text(m_settings.tlsCaFile).c_str());
    }
    if (status == NATS_OK && !m_settings.tlsCertFile.isEmpty())
        status = natsOptions_LoadCertificatesChain(options, text(m_settings.tlsCertFile).c_str(),
                                                   text(m_settings.tlsKeyFile).c_str());
    if (status == NATS_OK)
        status = natsConnection_Connect(&link->connection, options);
    // The connection works on its own copy of the options, so they can go whether or not it was
    // made.
    natsOptions_Destroy(options);
    if (status != NATS_OK) {
        orvWarning(OrvNatsWarnings::cannotConnect, serverList().toUtf8().constData(), lastError(status).c_str());
        // No connection was made, so its callbacks will never free their holder.
        delete connectionRef;
        link->connection = nullptr;
        return false;
    }

    const auto subscribe = [&](const std::string &subject, const char *queue, natsMsgHandler handler) {
        natsSubscription *subscription = nullptr;
        auto *ref = new LinkRef{link};
        natsStatus result = queue ? natsConnection_QueueSubscribe(&subscription, link->connection, subject.c_str(),
                                                                  queue, handler, ref)
                                  : natsConnection_Subscribe(&subscription, link->connection, subject.c_str(), handler,
                                                             ref);
        // On failure no completion callback will come, so the holder is freed here; on success
        // onSubscriptionComplete() frees it.
        if (result != NATS_OK) {
            orvWarning(OrvNatsWarnings::cannotSubscribe, subject.c_str(), lastError(result).c_str());
            delete ref;
            return false;
        }
        natsSubscription_SetOnCompleteCB(subscription, onSubscriptionComplete, ref);
        // Every page's traffic arrives here: no drop before the loop takes it.
        natsSubscription_SetPendingLimits(subscription, -1, -1);
        link->subscriptions.push_back(subscription);
        return true;
    };
    // Hellos go through a queue group named after the host, so one process of that name answers
    // each. Session frames use no group: every process receives them all, and sessionFrame() drops
    // those of sessions it does not hold.
    const std::string queue(m_settings.hostName.utf8View());
    // The flush waits for the server's reply, so once start() returns true the server has
    // processed both subscriptions and a hello will find them.
    if (!subscribe(subject("hello"), queue.c_str(), onHello) || !subscribe(subject("in.*.*"), nullptr, onSessionFrame)
        || natsConnection_FlushTimeout(link->connection, m_settings.connectTimeout.count()) != NATS_OK) {
        link->shutdown();
        return false;
    }
    // Events that arrived during start() are not lost: their handler was posted to this thread,
    // runs after start() returns and then finds the server set.
    link->server = this;
    m_link = std::move(link);
    m_ticker.start(tickInterval);
    return true;
}

void OrvParlonNatsServer::close()
{
    m_ticker.stop();
    // A copy of the list, because endSession() erases from m_sessions.
    const std::vector<OrvParlonNatsTransport *> open = [this] {
        std::vector<OrvParlonNatsTransport *> list;
        for (const auto &[id, transport] : m_sessions)
            list.push_back(transport);
        return list;
    }();
    for (OrvParlonNatsTransport *transport : open) {
        endSession(transport, true);
        // Gone now, not later: the loop may not run again before the process ends.
        delete transport;
    }
    if (m_link) {
        // What the sessions were told reaches the servers before we go.
        if (m_link->connection)
            natsConnection_FlushTimeout(m_link->connection, m_settings.connectTimeout.count());
        // Must follow the flush, since publish() returns false from here on. Dropping the link
        // afterwards lets start() build a new one.
        m_link->shutdown();
        m_link.reset();
    }
}

OrvList<OrvParlonNatsTransport *> OrvParlonNatsServer::transports() const
{
    OrvList<OrvParlonNatsTransport *> result;
    for (const auto &[id, transport] : m_sessions)
        result.push_back(transport);
    return result;
}

// Runs the calling thread's loop until SIGINT or SIGTERM, then closes all servers constructed on
// that thread, not just one. Returns the signal's number, such as 15 for SIGTERM, or 0 when the
// loop ended for another reason.
int OrvParlonNatsServer::execUntilTerminated()
{
    OrvThread *thread = OrvThread::currentThread();
    // Shared with the handler because that can outlive this scope: destroying the signal set
    // cancels the wait, and the handler is then still called, with an error.
    const auto received = std::make_shared<int>(0);
    {
        // The set is gone before the servers close. Unless another set waits for the same signals,
        // they have their default effect again, so a second Ctrl-C can stop a close that takes too
        // long.
        boost::asio::signal_set signals(thread->ioContext(), SIGINT, SIGTERM);
        signals.async_wait([thread, received](const boost::system::error_code &error, int number) {
            if (error)
                return;
            *received = number;
            thread->quit(0);
        });
        thread->exec();
    }
    // A copy of guarded pointers, each tested before use, because closing one server may lead its
    // user to destroy another, which changes the list.
    const std::vector<OrvPointer<OrvParlonNatsServer>> servers(natsServersOfThisThread.begin(),
                                                               natsServersOfThisThread.end());
    for (const OrvPointer<OrvParlonNatsServer> &server : servers) {
        if (server)
            server->close();
    }
    return *received;
}

void OrvParlonNatsServer::drain()
{
    if (!m_link)
        return;
    // Keeps the link while a handler closes the server.
    const std::shared_ptr<OrvNatsLink> link = m_link;
    for (OrvNatsEvent &event : link->take()) {
        // A handler may have closed the server, or closed it and started it again with a new link;
        // the rest of this batch belongs to the old link and is dropped. The test uses only the
        // local link and the pointer's value, so it also holds when the server was destroyed.
        if (link->server != this)
            return;
        handle(event);
    }
}

void OrvParlonNatsServer::handle(OrvNatsEvent &event)
{
    switch (event.kind) {
    case OrvNatsEvent::Hello:
        hello(event);
        break;
    case OrvNatsEvent::SessionFrame:
        sessionFrame(event);
        break;
    case OrvNatsEvent::Disconnected:
        orvWarning(OrvNatsWarnings::disconnected);
        break;
    case OrvNatsEvent::Reconnected: {
        // Starts as an empty string, so the warning has valid text even if the address cannot be
        // read.
        char url[256] = "";
        natsConnection_GetConnectedUrl(m_link->connection, url, sizeof url);
        orvWarning(OrvNatsWarnings::reconnected, url);
        // What pages sent while we were away went nowhere: ask for it again.
        for (const auto &[id, transport] : m_sessions)
            transport->askForResend();
        break;
    }
    case OrvNatsEvent::Closed:
        // Reached when the client closed the connection by itself. After our own close() the link
        // has no server, and the event does not get this far.
        if (m_link) {
            orvWarning(OrvNatsWarnings::closedForGood);
            close();
        }
        break;
    case OrvNatsEvent::Error:
        orvWarning(OrvNatsWarnings::asyncError, event.data.c_str());
        break;
    }
}

void OrvParlonNatsServer::hello(const OrvNatsEvent &event)
{
    // {"space": NAME}, all members optional.
    const OrvJsonObject request = OrvJsonDocument::fromJson(event.data).object();
    const OrvJsonValue spaceValue = request.value(OrvString(Key::space));
    // A space that is missing or not a string becomes "public". An empty string stays empty and is
    // refused by the token check.
    const std::string space = spaceValue.isString() ? std::string(spaceValue.toString().utf8View()) : defaultSpace;
    OrvJsonObject answer;
    if (!isToken(space)) {
        orvWarning(OrvNatsWarnings::badHello);
        answer.insert(OrvString(Key::error), OrvString(OrvNatsHelloErrors::badSpace));
    } else if (m_sessions.size() >= m_settings.maximumSessions) {
        orvWarning(OrvNatsWarnings::tooManySessions, m_settings.maximumSessions);
        answer.insert(OrvString(Key::error), OrvString(OrvNatsHelloErrors::full));
    }
    // With no channel left the answer is an empty object: the page gets a reply without a session
    // instead of waiting for one.
    if (!answer.isEmpty() || !m_channel) {
        m_link->publish(event.reply, OrvJsonDocument(answer).toJson(OrvJsonDocument::Compact).view());
        return;
    }
    const std::string id(OrvUuid::createUuid().toString(OrvUuid::Id128).utf8View());
    // Directions are the host's: the page publishes to the "in" subject and listens on "out". For
    // the space "alice" the first is "parlon.parlon.in.alice.ID" by default, the form that
    // sessionFrame() takes apart.
    const std::string inSubject = subject("in") + '.' + space + '.' + id;
    const std::string outSubject = subject("out") + '.' + space + '.' + id;
    auto *transport = new OrvParlonNatsTransport(m_link, m_settings, id, space, inSubject, outSubject, this);
    m_sessions.emplace(id, transport);
    m_channel->connectTo(transport);

    answer.insert(OrvString(Key::session), OrvString::fromUtf8(id));
    answer.insert(OrvString(Key::in), OrvString::fromUtf8(inSubject));
    answer.insert(OrvString(Key::out), OrvString::fromUtf8(outSubject));
    // Both times are in milliseconds, 5000 and 30000 by default.
    answer.insert(OrvString(Key::heartbeat), double(m_settings.heartbeatInterval.count()));
    answer.insert(OrvString(Key::timeout), double(m_settings.sessionTimeout.count()));
    // Sent before the signal below, whose handlers may close the server and so drop the link.
    m_link->publish(event.reply, OrvJsonDocument(answer).toJson(OrvJsonDocument::Compact).view());
    newConnection(transport);
}

void OrvParlonNatsServer::sessionFrame(const OrvNatsEvent &event)
{
    // PREFIX.NAME.in.SPACE.ID
    const std::string_view subject = event.subject;
    // The subject is split from its end, so the tokens before the space do not matter:
    // "parlon.parlon.in.alice.7f" gives the id "7f", then the space "alice".
    const std::size_t idStart = subject.rfind('.');
    if (idStart == std::string_view::npos)
        return;
    const std::size_t spaceStart = subject.rfind('.', idStart - 1);
    const auto found = m_sessions.find(std::string(subject.substr(idStart + 1)));
    // Another process under the same name, or a session that has ended.
    if (found == m_sessions.end())
        return;
    OrvParlonNatsTransport *transport = found->second;
    // The id alone finds the session, but the space must match as well: a known id under another
    // space is dropped.
    if (spaceStart == std::string_view::npos
        || subject.substr(spaceStart + 1, idStart - spaceStart - 1) != transport->m_space)
        return;
    transport->receiveFrame(event.data, std::chrono::steady_clock::now());
}

// The acknowledgement waits for the next tick, about 100 ms at most, so several messages can share
// one. The entry is a guarded pointer because the session may end before then.
void OrvParlonNatsServer::owesAcknowledgement(OrvParlonNatsTransport *transport) { m_ackOwed.emplace_back(transport); }

void OrvParlonNatsServer::tick()
{
    std::vector<OrvPointer<OrvParlonNatsTransport>> owed;
    // Taken out before the loop, so a transport that comes to owe again meanwhile joins the next
    // tick's list instead of growing the one being walked.
    owed.swap(m_ackOwed);
    for (const OrvPointer<OrvParlonNatsTransport> &transport : owed) {
        if (transport) {
            // Cleared before sending, so that a new debt can be queued again from here on.
            transport->m_ackQueued = false;
            transport->acknowledge();
        }
    }
    if (++m_ticks % ticksPerCheck != 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Collected first and ended after the loop, because endSession() erases from the map being
    // walked.
    std::vector<OrvParlonNatsTransport *> ended;
    for (const auto &[id, transport] : m_sessions) {
        if (!transport->check(now))
            ended.push_back(transport);
    }
    for (OrvParlonNatsTransport *transport : ended)
        endSession(transport, true);
}

void OrvParlonNatsServer::endSession(OrvParlonNatsTransport *transport, bool tellPage)
{
    // The erase is also the guard against a second call: only the call that removes the session
    // goes on to end, disconnect and delete the transport.
    if (m_sessions.erase(transport->m_id) == 0)
        return;
    transport->end(tellPage);
    // The transport lives on until its deferred deletion and must not keep a pointer to a server
    // that may be gone by then.
    transport->m_server = nullptr;
    // Disconnected first: objects on other threads may be sending to it.
    if (OrvParlon *channel = m_channel.data())
        channel->disconnectFrom(transport);
    // Deferred because a caller further up may still be using the transport. close() does not wait
    // for this and deletes it at once.
    transport->deleteLater();
}
