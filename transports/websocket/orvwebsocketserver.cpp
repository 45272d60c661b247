/*
 * Accepts TCP connections, holds each against the limits per peer, on handshakes and on
 * connections, and starts a WebSocket handshake whose finished session goes to the handler. Each
 * accept leads to the next: onAccept() calls accept() again once it has placed or refused the
 * socket, or after a pause on an error. A connection is first listed in handshakes and moves to
 * openSessions in opened(). With I/O threads the handshake runs on another loop and its results
 * are posted back, so that the lists and warning flags are changed on the server's loop.
 */
#include "transports/websocket/orvwebsocketserver.h"

#include "transports/websocket/orvwebsocketiothreads_p.h"
#include "transports/websocket/orvwebsocketoutputbudget_p.h"
#include "transports/websocket/orvwebsocketsession_p.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

using tcp = boost::asio::ip::tcp;

namespace {
// After a failed accept (out of file descriptors, typically) the listener
// waits a moment instead of spinning on the same error.
constexpr std::chrono::milliseconds acceptRetryDelay{100};
constexpr std::chrono::minutes descriptorWarningInterval{1};

// What a connection refused at accept reads, so that it sees why instead of
// a reset. It is answered before its request arrives, and read until it
// ends (or for a moment) so that closing does not reset the answer away.
constexpr char busyAnswer[] = "HTTP/1.1 503 Service Unavailable\r\n"
                              "Server: orvparlon\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n"
                              "Content-Length: 19\r\n"
                              "Retry-After: 5\r\n"
                              "Connection: close\r\n"
                              "\r\n"
                              "Server at capacity\n";
constexpr std::chrono::seconds refusedLinger{2};
// Refused connections lingering at once; past it they are closed at once.
constexpr int maximumLingering = 64;

// Must be held by a shared_ptr before start(): after that only the handlers of its pending
// operations keep it alive, and it goes when the last of them has run.
struct RefusedConnection : std::enable_shared_from_this<RefusedConnection>
{
    explicit RefusedConnection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    void start()
    {
        // Set once for the whole exchange and not renewed by reads, so a peer that keeps sending
        // is still cut off when it expires.
        timer.expires_after(refusedLinger);
        timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec)
                self->end();
        });
        // The length leaves out the terminating null of the string, which is not part of the
        // answer.
        boost::asio::async_write(socket, boost::asio::buffer(busyAnswer, sizeof busyAnswer - 1),
                                 [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                     if (ec) {
                                         self->end();
                                         return;
                                     }
                                     boost::system::error_code ignored;
                                     // Ends only the sending side: the peer sees that the answer
                                     // is complete while its own bytes can still be read.
                                     self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                                     self->drain();
                                 });
    }
    void drain()
    {
        // What arrives is thrown away, so each read may overwrite the last. The peer closing its
        // side is reported as an error too and ends the loop.
        socket.async_read_some(boost::asio::buffer(scratch),
                               [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                   if (ec)
                                       self->end();
                                   else
                                       self->drain();
                               });
    }
    // May run twice: closing the socket aborts a pending read, whose handler comes here again with
    // the error. The cancelled timer's handler gets an error as well and does nothing.
    void end()
    {
        boost::system::error_code ignored;
        socket.close(ignored);
        timer.cancel();
    }

    // Declared before the timer, whose initialiser takes the executor from this socket.
    tcp::socket socket;
    boost::asio::steady_timer timer;
    char scratch[1024];
};

// Groups the errors that mean the system is short of descriptors, buffers or memory. onAccept()
// limits the warnings for these, while other accept errors are warned about each time.
bool outOfDescriptors(const boost::system::error_code &ec)
{
    return ec == boost::asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system
           || ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
}
} // namespace

// Held by shared_ptr because the accept and retry handlers keep it alive past the
// OrvWebSocketServer that made it. Such late handlers check listening before they do anything.
// Callbacks of handshakes hold it weakly, so a slow client does not prolong its life.
class OrvWebSocketServerPrivate : public std::enable_shared_from_this<OrvWebSocketServerPrivate>
{
public:
    OrvWebSocketServerPrivate(boost::asio::io_context &context, OrvWebSocketSettings serverSettings)
        : ioContext(context), acceptor(context), retryTimer(context),
          settings(std::make_shared<const OrvWebSocketSettings>(std::move(serverSettings)))
    {
        if (settings->ioThreads > 0)
            ioThreads = std::make_shared<OrvWebSocketIoThreads>(settings->ioThreads);
    }

    void accept();
    void onAccept(boost::system::error_code ec, tcp::socket socket, OrvThread *ioThread = nullptr);
    void startOnIoThread(tcp::socket socket, OrvThread &ioThread);
    void trackHandshake(const std::weak_ptr<OrvWebSocketSession> &session);
    void opened(const std::shared_ptr<OrvWebSocketSession> &session);
    void refuse(tcp::socket socket);
    bool evictOldestHandshake();
    std::string address() const { return endpoint.address().to_string() + ":" + std::to_string(endpoint.port()); }
    void close();
    void sweepOpenSessions();

    boost::asio::io_context &ioContext;
    tcp::acceptor acceptor;
    boost::asio::steady_timer retryTimer;
    const std::shared_ptr<const OrvWebSocketSettings> settings;
    std::shared_ptr<OrvWebSocketIoThreads> ioThreads; // null: sockets run on ioContext
    // What new connections speak TLS with; replaced whole on a reload.
    std::shared_ptr<boost::asio::ssl::context> tls;
    bool loadTls();
    OrvWebSocketServer::SessionHandler handler;
    // Connections in their handshake, aborted when the server closes.
    std::vector<std::weak_ptr<OrvWebSocketSession>> handshakes;
    // Open connections, counted against the connection limit.
    std::vector<std::weak_ptr<OrvWebSocketSession>> openSessions;
    // Swept of connections gone once it has doubled since the last sweep (and
    // whenever the limit would refuse one): an accept costs the same however
    // many are open, and the limit counts exactly.
    std::size_t sweepAt = minimumSweep;
    static constexpr std::size_t minimumSweep = 64;
    // A limit was hit and warned about; warned again once it was left.
    bool connectionsFull = false;
    bool handshakesFull = false;
    bool peerFull = false;
    bool descriptorsOut = false;
    // Whether lastDescriptorWarning holds a real time yet; without it the first warning would be
    // measured against an unset clock value.
    bool descriptorsWarned = false;
    std::chrono::steady_clock::time_point lastDescriptorWarning;
    // Refused connections still being told so.
    std::shared_ptr<std::atomic<int>> lingering = std::make_shared<std::atomic<int>>(0);
    // Shared with each handshake started, and built from settings, which must therefore stay
    // declared above it.
    const std::shared_ptr<OrvWebSocketOutputBudget> budget = std::make_shared<OrvWebSocketOutputBudget>(
        settings->maximumTotalPendingOutput);
    // Set by listen() and not cleared by close(), so the address and port can still be read after
    // closing.
    tcp::endpoint endpoint;
    bool listening = false;
};

void OrvWebSocketServerPrivate::accept()
{
    if (ioThreads) {
        // The socket is made on the loop of the thread that will run it.
        OrvThread *ioThread = &ioThreads->next();
        // The chosen thread travels with the handler, so that onAccept() starts the handshake on
        // the same loop the socket was made for.
        acceptor.async_accept(ioThread->ioContext(),
                              [self = shared_from_this(), ioThread](boost::system::error_code ec, tcp::socket socket) {
                                  self->onAccept(ec, std::move(socket), ioThread);
                              });
        return;
    }
    acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        self->onAccept(ec, std::move(socket));
    });
}

void OrvWebSocketServerPrivate::onAccept(boost::system::error_code ec, tcp::socket socket, OrvThread *ioThread)
{
    if (!listening)
        return;
    if (ec) {
        // listen() closes before it listens again, so the aborted accept of the earlier round can
        // arrive with listening already true. Going on from here would start a second chain of
        // accepts beside the new one.
        if (ec == boost::asio::error::operation_aborted)
            return;
        // Out of descriptors: said once (a server at the edge may go in and
        // out of it: once a minute at most), and retried quietly until free.
        const auto now = std::chrono::steady_clock::now();
        if (!outOfDescriptors(ec)) {
            // The exchange marks the shortage even when the interval keeps the warning back.
            // Warned at 0 s, recovered, short again at 20 s: nothing is written, and it stays
            // quiet, even past the minute, until an accept succeeds and clears descriptorsOut.
            orvWarning(OrvWebSocketWarnings::acceptFailed, ec.message().c_str());
        } else if (!std::exchange(descriptorsOut, true)
                   && (!descriptorsWarned || now - lastDescriptorWarning >= descriptorWarningInterval)) {
            descriptorsWarned = true;
            lastDescriptorWarning = now;
            orvWarning(OrvWebSocketWarnings::outOfDescriptors, address().c_str(), ec.message().c_str());
        }
        retryTimer.expires_after(acceptRetryDelay);
        retryTimer.async_wait([self = shared_from_this()](boost::system::error_code waitError) {
            // Cancelling does not recall a wait that has already expired, so its handler may still
            // run without an error after close(); the flag stops it.
            if (!waitError && self->listening)
                self->accept();
        });
        return;
    }
    descriptorsOut = false;
    // Messages are small and latency matters more than packet count.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);

    // Handshakes are few; the open sessions are swept only once they have
    // doubled, or when the connection limit would count one that is gone.
    std::erase_if(handshakes, [](const std::weak_ptr<OrvWebSocketSession> &s) { return s.expired(); });
    if (openSessions.size() >= sweepAt || openSessions.size() + handshakes.size() >= settings->maximumConnections)
        sweepOpenSessions();
    // One peer may not hold every handshake.
    if (settings->maximumHandshakesPerPeer > 0) {
        const std::string peer = socket.remote_endpoint(ignored).address().to_string();
        // Only handshakes count here, not open sessions, so a peer may hold more open connections
        // than this limit. Addresses are compared as text.
        const std::size_t fromPeer = std::size_t(
            std::count_if(handshakes.begin(), handshakes.end(), [&](const auto &weak) {
                const auto session = weak.lock();
                return session && session->peerAddress().utf8View() == peer;
            }));
        if (fromPeer >= settings->maximumHandshakesPerPeer) {
            // Warns at the first refusal and then stays silent until a connection comes from a
            // peer below its limit.
            if (!std::exchange(peerFull, true))
                orvWarning(OrvWebSocketWarnings::tooManyFromPeer, address().c_str(), settings->maximumHandshakesPerPeer,
                           peer.c_str());
            refuse(std::move(socket));
            accept();
            return;
        }
        peerFull = false;
    }
    // Idle or slow HTTP connections give way to a new connection, which may
    // be a WebSocket; only open sessions make the server refuse.
    const bool overConnections = openSessions.size() + handshakes.size() >= settings->maximumConnections;
    const bool overHandshakes = handshakes.size() >= settings->maximumHandshakes;
    // With room for 100 connections, 97 open and 3 in their handshake, the oldest handshake is
    // dropped and the new socket takes its place. With 100 open and no handshake there is nothing
    // to drop, so the new one is refused.
    if (overHandshakes || (overConnections && !handshakes.empty())) {
        if (overHandshakes && !std::exchange(handshakesFull, true))
            orvWarning(OrvWebSocketWarnings::tooManyHandshakes, address().c_str(), settings->maximumHandshakes);
        evictOldestHandshake();
    } else if (overConnections) {
        if (!std::exchange(connectionsFull, true))
            orvWarning(OrvWebSocketWarnings::tooManyConnections, address().c_str(), settings->maximumConnections);
        refuse(std::move(socket));
        accept();
        return;
    } else {
        // Reached only when neither limit is hit, so each warning can be given again after the
        // server has had room for both.
        connectionsFull = false;
        handshakesFull = false;
    }
    if (ioThread) {
        startOnIoThread(std::move(socket), *ioThread);
        accept();
        return;
    }
    std::weak_ptr<OrvWebSocketServerPrivate> weakSelf = shared_from_this();
    handshakes.push_back(orvStartWebSocketHandshake(
        ioContext, std::move(socket), settings,
        [weakSelf](std::shared_ptr<OrvWebSocketSession> session) {
            if (auto self = weakSelf.lock())
                self->opened(session);
        },
        {}, budget, tls));
    accept();
}

void OrvWebSocketServerPrivate::sweepOpenSessions()
{
    // A session may have closed while its owner still holds it, so an expired pointer is not the
    // only sign that it no longer counts.
    std::erase_if(openSessions, [](const std::weak_ptr<OrvWebSocketSession> &s) {
        const auto session = s.lock();
        return !session || !session->isOpen();
    });
    // If 50 sessions remain the next sweep comes at 100; if 10 remain it comes at 64, as the
    // minimum keeps small servers from sweeping at every accept.
    sweepAt = std::max(minimumSweep, 2 * openSessions.size());
}

// The handshake and the session run on `ioThread`; the server hears of them
// on its own thread.
void OrvWebSocketServerPrivate::startOnIoThread(tcp::socket socket, OrvThread &ioThread)
{
    std::weak_ptr<OrvWebSocketServerPrivate> weakSelf = shared_from_this();
    boost::asio::io_context *serverLoop = &ioContext;
    // Holds copies of the shared state because the server may be gone when this runs; keeper holds
    // the pool meanwhile. The server's io_context is held by plain pointer and must outlive the
    // posted work. The lambda is mutable so that the socket can be moved out of it.
    boost::asio::post(ioThread.ioContext(), [weakSelf, serverLoop, socket = std::move(socket), &ioThread,
                                             settings = settings, keeper = ioThreads, budget = budget,
                                             tls = tls]() mutable {
        const std::shared_ptr<OrvWebSocketSession> session = orvStartWebSocketHandshake(
            ioThread.ioContext(), std::move(socket), settings,
            [weakSelf, serverLoop](std::shared_ptr<OrvWebSocketSession> open) {
                boost::asio::post(*serverLoop, [weakSelf, open] {
                    if (auto self = weakSelf.lock())
                        self->opened(open);
                    else
                        open->abort();
                });
            },
            keeper, budget, tls);
        // Tracked by weak pointer, so that a handshake which ends before this arrives is simply
        // found gone and not kept alive by the server.
        boost::asio::post(*serverLoop, [weakSelf, weak = std::weak_ptr<OrvWebSocketSession>(session)] {
            if (auto self = weakSelf.lock())
                self->trackHandshake(weak);
            else if (auto gone = weak.lock())
                gone->abort();
        });
    });
}

void OrvWebSocketServerPrivate::trackHandshake(const std::weak_ptr<OrvWebSocketSession> &weak)
{
    const auto session = weak.lock();
    if (!session)
        return;
    // close() may have run while this was on its way, and could not abort a handshake it did not
    // have in its list yet.
    if (!listening)
        session->abort();
    else
        handshakes.push_back(weak);
}

void OrvWebSocketServerPrivate::opened(const std::shared_ptr<OrvWebSocketSession> &session)
{
    // Both lists count against the connection limit, so the session must leave this one before it
    // joins the other, or it would count twice. Expired entries go in the same pass.
    std::erase_if(handshakes, [&](const std::weak_ptr<OrvWebSocketSession> &s) {
        const auto locked = s.lock();
        return !locked || locked == session;
    });
    if (!listening) {
        session->abort();
        return;
    }
    // Kept as a weak pointer: the session belongs to whoever the handler gives it to, and this
    // list only counts it.
    openSessions.push_back(session);
    // A copy: the handler may replace itself.
    const auto handOver = handler;
    if (handOver)
        handOver(session);
}

// Builds a new context and puts it in place only when each step has succeeded, so a failed reload
// leaves the previous one in use. Connections already started hold their own reference to the
// context they began with.
bool OrvWebSocketServerPrivate::loadTls()
{
    const std::string chain = settings->tlsCertificateChainFile.toStdString();
    const std::string key = settings->tlsPrivateKeyFile.toStdString();
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    boost::system::error_code ec;
    // With the older protocols ruled out, TLS 1.2 is the lowest version a client can agree on.
    context->set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2
                             | boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1
                             | boost::asio::ssl::context::no_tlsv1_1,
                         ec);
    if (!ec)
        context->use_certificate_chain_file(chain, ec);
    if (!ec)
        context->use_private_key_file(key, boost::asio::ssl::context::pem, ec);
    if (ec) {
        orvWarning(OrvWebSocketWarnings::tlsUnusable, chain.c_str(), key.c_str(), ec.message().c_str());
        return false;
    }
    tls = std::move(context);
    return true;
}

void OrvWebSocketServerPrivate::refuse(tcp::socket socket)
{
    if (lingering->load() >= maximumLingering) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    // The counter is atomic and shared because a refused connection may end on an I/O thread, or
    // after the server is gone.
    ++*lingering;
    // Gives its place back in the destructor, however the exchange ended. make_shared remembers
    // the concrete type, so this destructor runs although the handlers hold pointers to the base,
    // which has no virtual one.
    struct Counted : RefusedConnection
    {
        Counted(tcp::socket s, std::shared_ptr<std::atomic<int>> c)
            : RefusedConnection(std::move(s)), count(std::move(c))
        {
        }
        ~Counted() { --*count; }
        std::shared_ptr<std::atomic<int>> count;
    };
    std::make_shared<Counted>(std::move(socket), lingering)->start();
}

bool OrvWebSocketServerPrivate::evictOldestHandshake()
{
    // New handshakes are appended, so the first entry still alive is the oldest. Expired ones are
    // passed over, as dropping them would free nothing. The erase invalidates the iterator, hence
    // the return straight after.
    for (auto it = handshakes.begin(); it != handshakes.end(); ++it) {
        if (const auto session = it->lock()) {
            handshakes.erase(it);
            session->abort();
            return true;
        }
    }
    return false;
}

// Also called by listen() and the destructor, so it must work on a server that never listened. The
// flag goes down first, so that handlers which run later find the server closed. Open sessions are
// left alone.
void OrvWebSocketServerPrivate::close()
{
    listening = false;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
    for (const std::weak_ptr<OrvWebSocketSession> &weak : handshakes) {
        if (const auto session = weak.lock())
            session->abort();
    }
    handshakes.clear();
}

OrvWebSocketServer::OrvWebSocketServer(boost::asio::io_context &ioContext, OrvWebSocketSettings settings)
    : d(std::make_shared<OrvWebSocketServerPrivate>(ioContext, std::move(settings)))
{
}

OrvWebSocketServer::~OrvWebSocketServer()
{
    d->close();
    // Pending handlers may keep the private part alive for a while; clearing the handler now
    // releases what it captured.
    d->handler = nullptr;
}

void OrvWebSocketServer::setSessionHandler(SessionHandler handler) { d->handler = std::move(handler); }

bool OrvWebSocketServer::listen(const OrvString &address, std::uint16_t port)
{
    // Listening again replaces the earlier listener. This comes before the certificate is loaded,
    // so a failure there leaves the server closed.
    d->close();
    if (usesTls() && !d->loadTls())
        return false;
    const std::string &text = address.toStdString();
    boost::system::error_code ec;
    // Takes numeric addresses only and looks up no names, which is why localhost is replaced by
    // hand. The steps below each run only if the one before succeeded, so the warning names the
    // first error.
    const boost::asio::ip::address ip = boost::asio::ip::make_address(text == "localhost" ? "127.0.0.1" : text, ec);
    if (!ec) {
        const tcp::endpoint wanted(ip, port);
        d->acceptor.open(wanted.protocol(), ec);
        if (!ec)
            d->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            d->acceptor.bind(wanted, ec);
        if (!ec)
            d->acceptor.listen(tcp::socket::max_listen_connections, ec);
        // Asks the socket for its address because with port 0 the system has chosen the port only
        // now.
        if (!ec)
            d->endpoint = d->acceptor.local_endpoint(ec);
    }
    if (ec) {
        orvWarning(OrvWebSocketWarnings::cannotListen, text.c_str(), int(port), ec.message().c_str());
        boost::system::error_code ignored;
        // A later step may fail with the acceptor already open or bound; closing it lets go of the
        // address.
        d->acceptor.close(ignored);
        return false;
    }
    d->listening = true;
    d->accept();
    return true;
}

void OrvWebSocketServer::close() { d->close(); }

bool OrvWebSocketServer::isListening() const { return d->listening; }

OrvString OrvWebSocketServer::serverAddress() const { return OrvString::fromUtf8(d->endpoint.address().to_string()); }

std::uint16_t OrvWebSocketServer::serverPort() const { return d->endpoint.port(); }

OrvString OrvWebSocketServer::url() const
{
    const boost::asio::ip::address address = d->endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return OrvString::fromUtf8((usesTls() ? "wss://" : "ws://") + host + ":" + std::to_string(d->endpoint.port())
                               + "/");
}

// Without TLS this gives false and writes no warning, since nothing was tried.
bool OrvWebSocketServer::reloadTls() { return usesTls() && d->loadTls(); }

bool OrvWebSocketServer::usesTls() const
{
    return !d->settings->tlsCertificateChainFile.isEmpty() && !d->settings->tlsPrivateKeyFile.isEmpty();
}

const OrvWebSocketSettings &OrvWebSocketServer::settings() const { return *d->settings; }

boost::asio::io_context &OrvWebSocketServer::ioContext() const { return d->ioContext; }
