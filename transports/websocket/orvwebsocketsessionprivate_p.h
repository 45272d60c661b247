// The inside of an OrvWebSocketSession, shared by the units that make it:
//   orvwebsockethttp.cpp     reading requests; plain HTTP answers and refusals
//   orvwebsocketupgrade.cpp  the origin check and the upgrade; handing the open session over
//   orvwebsocketsession.cpp  the open session: reading frames, delivering messages, writing
//   orvwebsocketidle.cpp     pings to an idle client, and dropping a silent one
//   orvwebsocketclosing.cpp  the close handshake, the teardown, the end of the connection
// The frames themselves are read and written by orvwebsocketframes_p.h, the
// socket let go by orvdrainingtcpstream_p.h.
#pragma once

#include "transports/websocket/orvdrainingtcpstream_p.h"
#include "transports/websocket/orvgatheringstream_p.h"
#include "transports/websocket/orvhttpfiles_p.h"
#include "transports/websocket/orvmaybetlsstream_p.h"
#include "transports/websocket/orvwebsocketoutputbudget_p.h"
#include "transports/websocket/orvwebsocketframes_p.h"
#include "transports/websocket/orvwebsocketsession.h"
#include "transports/websocket/orvwebsocketsettings.h"
#include "transports/websocket/orvwebsockettext_p.h"

#include "platform/base/orvstring.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the idle timer does after `silence` (see orvwebsocketidle.cpp): ping
// or drop now, or nothing; then it wakes again after `wait`.
struct OrvWebSocketIdleStep
{
    enum Action { Wait, Ping, Drop } action;
    std::chrono::milliseconds wait;
};
OrvWebSocketIdleStep orvWebSocketIdleStep(std::chrono::milliseconds silence, bool pinged,
                                          std::chrono::milliseconds timeout);

class OrvWebSocketSessionPrivate;

// A steady timer of the loop's own executor type: smaller than a
// steady_timer, whose executor is type-erased.
using OrvWebSocketLoopTimer =
    boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                      boost::asio::io_context::executor_type>;

// The open sessions of one event loop that share an idle timeout, in the
// order they were last heard from, and the one timer that serves them all
// (orvwebsocketidle.cpp): a connection has no timer of its own, and hearing
// from it moves it to the back of its list.
class OrvWebSocketIdleWatch
{
public:
    struct List
    {
        OrvWebSocketSessionPrivate *first = nullptr;
        OrvWebSocketSessionPrivate *last = nullptr;
    };

    // The watch of `timeout` on `context`'s loop, made on first use; it
    // lives as long as the loop.
    static OrvWebSocketIdleWatch &of(boost::asio::io_context &context, std::chrono::milliseconds timeout);
    OrvWebSocketIdleWatch(boost::asio::io_context &context, std::chrono::milliseconds timeout);

    void join(OrvWebSocketSessionPrivate &session);
    void heard(OrvWebSocketSessionPrivate &session);
    void leave(OrvWebSocketSessionPrivate &session);
    void stop() { m_timer.cancel(); }

private:
    void onTimer();
    void arm();
    List &listOf(const OrvWebSocketSessionPrivate &session);

    const std::chrono::milliseconds m_timeout;
    OrvWebSocketLoopTimer m_timer;
    std::chrono::steady_clock::time_point m_armedAt = std::chrono::steady_clock::time_point::max();
    List m_quiet;  // not pinged since last heard from: due at half the timeout
    List m_pinged; // pinged: due (to be dropped) at the whole timeout
};

class OrvWebSocketSessionPrivate
{
public:
    // Where the connection is; each state only ever moves to a later one.
    enum class State {
        Handshake,   // reading requests, answering them, or upgrading
        Open,        // messages flow both ways
        Closing,     // our close frame is out: no frame may follow it; the client's is awaited
        TearingDown, // both close frames are done (or the connection failed): the output drains, then the socket
        Finished,    // the connection is gone
    };

    // What the HTTP answers and the upgrade's name as the server.
    static constexpr char serverName[] = "orvparlon";

    OrvWebSocketSessionPrivate(boost::asio::io_context &context, boost::asio::ip::tcp::socket socket,
                               std::shared_ptr<const OrvWebSocketSettings> sessionSettings);
    ~OrvWebSocketSessionPrivate();

    bool onOwnerThread() const { return std::this_thread::get_id() == ownerThread; }
    std::shared_ptr<OrvWebSocketSession> self() { return q->shared_from_this(); }
    static std::shared_ptr<OrvWebSocketSession> create(std::unique_ptr<OrvWebSocketSessionPrivate> d)
    {
        return std::shared_ptr<OrvWebSocketSession>(new OrvWebSocketSession(std::move(d)));
    }
    // Whether frames are still read and handled.
    bool reading() const { return state == State::Open || state == State::Closing; }

    // orvwebsockethttp.cpp
    void armDeadline(std::chrono::steady_clock::duration timeout);
    // With a server certificate: the connection is TLS from its first byte.
    void startTls(std::shared_ptr<boost::asio::ssl::context> tls);
    void readRequest(bool keptAlive = false);
    void onRequest(boost::system::error_code ec);
    bool hostAllowed();
    bool authenticated();
    bool originAllowed(std::string_view origin) const;
    void refuse(unsigned status, const char *text);
    void answerHttp(bool hasBody);
    void sendFileChunk();
    void httpAnswered();
    // orvwebsocketupgrade.cpp
    void upgrade();
    void onAccepted(boost::system::error_code ec);

    // orvwebsocketsession.cpp
    void start(OrvWebSocketSession::Callbacks newCallbacks);
    void doRead();
    void onRead(boost::system::error_code ec, char *data, std::size_t bytes);
    bool handleFrames();
    void deliver(std::string_view text);
    void send(const OrvWebSocketText &text);
    // A text (or a message, made into text on this session's thread) sent
    // from another thread, in that thread's batch for this session's loop.
    struct Outgoing;
    void sendFromOtherThread(const OrvWebSocketText &text, const OrvJsonObject *message);
    static void takeOutgoing(std::vector<Outgoing> &items);
    void enqueue(const OrvWebSocketText &text);
    void writeFrame(std::uint8_t opcode, const void *payload, std::size_t size);
    void joinBudget();

    // orvwebsocketidle.cpp
    void watchIdle();
    void heardFrom();
    void unwatchIdle();
    void onIdle(bool drop);
    void answerPing(std::string_view payload);
    void sendOwedPong();

    // orvwebsocketclosing.cpp
    void requestClose(OrvWebSocketSession::CloseCode code);
    // `answering`: the client's close frame came first, so none is awaited.
    void sendClose(std::uint16_t code, bool answering = false);
    void fail(std::uint16_t code);
    void tearDown();
    void doAbort();
    void finish();
    void notifyClosed();

    // Keeps the thread that runs `ioContext` alive until the session's
    // sockets are gone: first member, destroyed last.
    std::shared_ptr<void> ioThreadKeeper;
    OrvWebSocketSession *q = nullptr;
    boost::asio::io_context &ioContext;
    const std::thread::id ownerThread;
    const std::shared_ptr<const OrvWebSocketSettings> settings;
    OrvString peerName;
    OrvString peerAddress; // empty when unknown
    std::uint16_t peerPort = 0;

    // Writes gathered per round of the loop, over TLS or not, over a TCP
    // stream that drains when it is let go. The HTTP requests are read and
    // answered by Beast's HTTP parser and serializer; the upgrade and the
    // frames are made here.
    using Stream = OrvGatheringStream<OrvWebSocketDetail::MaybeTlsStream>;
    Stream stream;
    OrvWebSocketDetail::DrainingTcpStream &tcp() { return stream.next_layer().next_layer(); }

    // What only the HTTP stage needs, gone once the connection is upgraded:
    // an open connection holds none of it.
    struct Http
    {
        explicit Http(boost::asio::io_context &context) : deadline(context) {}
        // Ends a request, an answer or the TLS handshake that takes too long.
        OrvWebSocketLoopTimer deadline;
        boost::asio::ip::tcp::endpoint local;
        boost::beast::flat_buffer readBuffer; // the HTTP request
        std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> request;
        std::optional<boost::beast::http::response<boost::beast::http::string_body>> refusal;
        std::optional<boost::beast::http::response<boost::beast::http::string_body>> response;
        // A file on disk being sent behind the response's header, and its chunk.
        std::optional<OrvHttpFiles::DiskFile> file;
        std::uint64_t fileSent = 0;
        std::vector<char> chunk;
        std::string upgradeAnswer; // the 101 answer while it is written
        std::function<void(std::shared_ptr<OrvWebSocketSession>)> onOpen;
    };
    std::unique_ptr<Http> handshake;
    OrvWebSocketSession::Callbacks callbacks;
    // What the authentication hook said of the accepted handshake; set
    // before the session is handed over, unchanged after.
    std::any identity;

    OrvWebSocketFrameReader frames;
    // permessage-deflate: the window of our compressed messages, 0 when the
    // extension was not agreed.
    int deflateWindowBits = 0;

    // Keeps an idle client alive with pings and drops a silent one: pinged
    // after half of the idle time without data, dropped after all of it.
    OrvWebSocketIdleWatch *idleWatch = nullptr; // null while not watched
    OrvWebSocketSessionPrivate *idlePrevious = nullptr;
    OrvWebSocketSessionPrivate *idleNext = nullptr;
    std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();
    bool pinged = false;
    // The pong for the latest ping, held while the output is backed up: a
    // client that pings and never reads cannot make pongs pile up.
    std::unique_ptr<std::string> owedPong; // null: none owed

    // This connection's share of the server's bound on pending output,
    // counted once it is open; shed, it goes as one that stopped reading.
    struct BudgetAccount final : OrvWebSocketOutputBudget::Account
    {
        explicit BudgetAccount(OrvWebSocketSessionPrivate &owner) : session(owner) {}
        void close() override;
        OrvWebSocketSessionPrivate &session;
    };
    std::shared_ptr<OrvWebSocketOutputBudget> budget;
    BudgetAccount budgetAccount{*this};
    bool budgeted = false; // enrolled in `budget`
    void leaveBudget();
    // Made when our close frame is out (most connections never close that way).
    std::unique_ptr<boost::asio::steady_timer> closeTimer;

    State state = State::Handshake;
    bool started = false; // the owner called start()
    // What isOpen() tells, to any thread: open, and neither closing nor closed.
    std::atomic<bool> openForOthers{false};
};
