// The open session (OrvWebSocketSession and the core of its inside): the
// frames read from the socket and handled (orvwebsocketframes_p.h reads
// them), the messages delivered as JSON objects, and the output written
// frame by frame into the gathering stream, from any thread. The other
// stages of a connection have units of their own (see
// orvwebsocketsessionprivate_p.h).
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"
#include "platform/json/orvjson.h"
#include "platform/thread/orvhandoff_p.h"

#include <boost/asio/post.hpp>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using namespace OrvWebSocketFrames;

namespace {

OrvString endpointName(const tcp::endpoint &endpoint)
{
    const boost::asio::ip::address address = endpoint.address();
    std::string host = address.to_string();
    if (address.is_v6())
        host = "[" + host + "]";
    return OrvString::fromUtf8(host + ":" + std::to_string(endpoint.port()));
}

// One read buffer per thread, shared by every connection the thread runs: a
// read's bytes are handled before the next read is made, and a connection
// keeps only a frame still in flight (orvwebsocketframes_p.h), so an idle one
// holds no input buffer at all.
constexpr std::size_t sharedReadSize = 64 * 1024;

struct SharedReadBuffer
{
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(sharedReadSize);
    bool inUse = false; // a read's bytes are being handled on this thread
};

SharedReadBuffer &sharedReadBuffer()
{
    thread_local SharedReadBuffer buffer;
    return buffer;
}

} // namespace

OrvWebSocketSessionPrivate::OrvWebSocketSessionPrivate(boost::asio::io_context &context, tcp::socket socket,
                                                       std::shared_ptr<const OrvWebSocketSettings> sessionSettings)
    : ioContext(context), ownerThread(std::this_thread::get_id()), settings(std::move(sessionSettings)),
      stream(OrvWebSocketDetail::DrainingTcpStream::adopt(context, std::move(socket))),
      handshake(std::make_unique<Http>(context)), frames(settings->maximumIncomingMessageSize)
{
    boost::system::error_code ec;
    const tcp::endpoint remote = tcp().socket().remote_endpoint(ec);
    peerName = ec ? OrvString("(unknown)") : endpointName(remote);
    if (!ec) {
        peerAddress = OrvString::fromUtf8(remote.address().to_string());
        peerPort = remote.port();
    }
    handshake->local = tcp().socket().local_endpoint(ec);
}

OrvWebSocketSessionPrivate::~OrvWebSocketSessionPrivate()
{
    // First: the budget may be closing this account from another thread.
    leaveBudget();
    unwatchIdle();
}

// ---------------------------------------------------------------------------
// Reading

void OrvWebSocketSessionPrivate::start(OrvWebSocketSession::Callbacks newCallbacks)
{
    if (started)
        return;
    started = true;
    callbacks = std::move(newCallbacks);
    if (state == State::Finished) {
        boost::asio::post(ioContext, [self = self()] { self->d->notifyClosed(); });
        return;
    }
    lastHeard = std::chrono::steady_clock::now();
    watchIdle();
    // Reads in clear are made without blocking, into the shared buffer (see
    // doRead()).
    if (!stream.next_layer().usesTls()) {
        boost::system::error_code ignored;
        tcp().socket().non_blocking(true, ignored);
    }
    // Not read at once: the owner may not be ready for messages until
    // start() has returned.
    if (handleFrames())
        boost::asio::post(ioContext, [self = self()] { self->d->doRead(); });
}

// Reads what the socket holds into the thread's shared buffer; when it holds
// nothing, waits until it does. The read after a wait is made by the waiting
// connection itself, so no bytes wait in the shared buffer for a handler.
void OrvWebSocketSessionPrivate::doRead()
{
    if (!reading())
        return;
    if (stream.next_layer().usesTls()) {
        // Over TLS the bytes come through the TLS stream, into the reader's
        // own buffer (given back between frames all the same).
        std::size_t room = 0;
        char *const at = frames.space(room);
        stream.async_read_some(
            boost::asio::buffer(at, room),
            [self = self()](boost::system::error_code ec, std::size_t bytes) { self->d->onRead(ec, nullptr, bytes); });
        return;
    }
    SharedReadBuffer &shared = sharedReadBuffer();
    if (shared.inUse) {
        // Called while another connection's bytes are handled: next round.
        boost::asio::post(ioContext, [self = self()] { self->d->doRead(); });
        return;
    }
    auto &socket = tcp().socket();
    boost::system::error_code ec;
    const std::size_t bytes = socket.read_some(boost::asio::buffer(shared.data.get(), sharedReadSize), ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
        socket.async_wait(tcp::socket::wait_read, [self = self()](boost::system::error_code waitError) {
            if (self->d->state == State::Finished)
                return;
            if (waitError)
                self->d->finish();
            else
                self->d->doRead();
        });
        return;
    }
    onRead(ec, shared.data.get(), bytes);
}

void OrvWebSocketSessionPrivate::onRead(boost::system::error_code ec, char *data, std::size_t bytes)
{
    if (state == State::Finished)
        return;
    if (ec) {
        // The client went away, or the socket was closed under the read.
        finish();
        return;
    }
    heardFrom();
    bool more;
    {
        SharedReadBuffer &shared = sharedReadBuffer();
        shared.inUse = true;
        struct Release
        {
            bool &flag;
            ~Release() { flag = false; }
        } release{shared.inUse};
        if (data)
            frames.receive(data, bytes);
        else
            frames.commit(bytes); // read into frames.space()
        more = handleFrames();
    }
    if (!more)
        return;
    if (owedPong)
        sendOwedPong();
    if (owedPong && state == State::Open) {
        // Still behind the output: sent once that is written, not at the
        // next read, which may be long in coming (a read takes all the
        // socket holds, a ping and what follows it at once).
        stream.whenDrained([weak = std::weak_ptr<OrvWebSocketSession>(self())] {
            if (const auto session = weak.lock())
                session->d->sendOwedPong();
        });
    }
    // The answers leave at once, before the next read: their segment carries
    // the acknowledgement of what the client sent, which the read would
    // otherwise send on its own. The next read waits for the end of this
    // round, so what the client sends meanwhile arrives in one read.
    stream.flush();
    boost::asio::post(ioContext, [self = self()] { self->d->doRead(); });
}

// Handles every complete frame read; false once no more are read.
bool OrvWebSocketSessionPrivate::handleFrames()
{
    using Event = OrvWebSocketFrameReader::Event;
    while (reading()) {
        const Event event = frames.next();
        switch (event.kind) {
        case Event::NeedMore:
            return true;
        case Event::Text:
            deliver(event.payload);
            break;
        case Event::Binary:
            orvWarning(event.warning, peerName.toStdString().c_str());
            break;
        case Event::Ping:
            answerPing(event.payload);
            break;
        case Event::Pong:
            break;
        case Event::Close:
            sendClose(event.closeCode, true);
            tearDown();
            return false;
        case Event::Fail:
            if (event.closeCode == messageTooBig)
                orvWarning(event.warning, peerName.toStdString().c_str(), frames.maximumMessageSize());
            else if (event.warning)
                orvWarning(event.warning, peerName.toStdString().c_str());
            fail(event.closeCode);
            return false;
        }
    }
    return false;
}

void OrvWebSocketSessionPrivate::deliver(std::string_view text)
{
    OrvJsonParseError error;
    const OrvJsonDocument document = OrvJsonDocument::fromJson(text, &error);
    if (!document.isObject()) {
        if (error.error == OrvJsonParseError::NoError || error.error == OrvJsonParseError::MissingObject)
            orvWarning(OrvWebSocketWarnings::notObject, peerName.toStdString().c_str());
        else
            orvWarning(OrvWebSocketWarnings::notJson, peerName.toStdString().c_str(),
                       error.errorString().toStdString().c_str());
        return;
    }
    // A copy: the callback may detach() the session, which would destroy the
    // function while it runs.
    const auto onMessage = callbacks.onMessage;
    if (onMessage)
        onMessage(document.object());
}

// ---------------------------------------------------------------------------
// Writing

void OrvWebSocketSessionPrivate::enqueue(const OrvWebSocketText &text)
{
    // Once a close frame is out, no data may follow.
    if (state != State::Open)
        return;
    Stream &output = stream;
    const std::size_t size = std::size_t(text->size());
    const std::size_t waiting = output.unsentPayload();
    if (waiting > 0 && waiting + size > settings->maximumPendingOutput) {
        orvWarning(OrvWebSocketWarnings::outputBacklog, peerName.toStdString().c_str(), settings->maximumPendingOutput);
        doAbort(); // a close frame would wait behind the same stuck output
        return;
    }
    output.countPayload(size);
    if (budgeted)
        budget->add(budgetAccount, size);
    if (deflateWindowBits != 0 && size >= settings->compressFrom) {
        // Compressed into a buffer of the thread's, copied into the batch.
        thread_local std::string packed;
        deflateMessage(text->constData(), size, deflateWindowBits, packed);
        const bool smaller = packed.size() < size;
        if (smaller)
            writeFrame(Text | compressedBit, packed.data(), packed.size());
        if (packed.capacity() > (std::size_t(1) << 20))
            std::string().swap(packed);
        if (smaller)
            return;
    }
    // Below this, copying costs less than another piece of the socket write.
    constexpr std::size_t referredFrom = 16 * 1024;
    if (size < referredFrom) {
        writeFrame(Text, text->constData(), size);
        return;
    }
    // Referred to, not copied: a large text (an init's answer, or one
    // message for many connections) is not held once more per connection.
    unsigned char header[longestHeader];
    const std::size_t headerSize = writeServerHeader(Text, size, header);
    const void *payload = text->constData();
    boost::system::error_code ec;
    output.writeKept(boost::asio::buffer(header, headerSize), text, boost::asio::buffer(payload, size), ec);
    if (ec)
        doAbort();
}

// The frame joins this round's batch, which leaves in one socket write;
// writing it never blocks.
void OrvWebSocketSessionPrivate::writeFrame(std::uint8_t opcode, const void *payload, std::size_t size)
{
    unsigned char header[longestHeader];
    const std::size_t headerSize = writeServerHeader(opcode, size, header);
    const std::array<boost::asio::const_buffer, 2> frame{boost::asio::buffer(header, headerSize),
                                                         boost::asio::buffer(payload, size)};
    boost::system::error_code ec;
    stream.write_some(frame, ec);
    if (ec)
        doAbort();
}

// The open session counts its output against the server's bound.
void OrvWebSocketSessionPrivate::joinBudget()
{
    if (!budget)
        return;
    budgeted = true;
    stream.onPayloadWritten(
        [budget = budget.get(), account = &budgetAccount](std::size_t bytes) { budget->remove(*account, bytes); });
    budget->enroll(budgetAccount);
}

void OrvWebSocketSessionPrivate::leaveBudget()
{
    if (!std::exchange(budgeted, false))
        return;
    stream.onPayloadWritten(nullptr);
    budget->withdraw(budgetAccount);
}

// Called under the budget's lock, from any thread, while the session is
// still enrolled (so still there).
void OrvWebSocketSessionPrivate::BudgetAccount::close()
{
    // The keeper: the loop must outlive a close asked for as the session ends.
    boost::asio::post(session.ioContext, [weak = session.q->weak_from_this(), keeper = session.ioThreadKeeper,
                                          limit = session.budget->limit()] {
        const auto owner = weak.lock();
        if (!owner || owner->d->state == State::Finished)
            return;
        orvWarning(OrvWebSocketWarnings::outputBacklog, owner->d->peerName.toStdString().c_str(), limit);
        owner->d->doAbort();
    });
}

// Output from other threads goes through their batches for this session's
// loop (OrvHandoff): what a busy thread sends to every session of one I/O
// thread in one round of its loop reaches that thread in one post, and each
// session's share of it leaves in one socket write.
struct OrvWebSocketSessionPrivate::Outgoing
{
    OrvWebSocketSessionPrivate *to;
    std::shared_ptr<OrvWebSocketSession> keep; // holds `to`; null when an item before this one does
    const void *identity;                      // of the text or message, to fold repeats
    OrvWebSocketText text;                     // null: `message`'s, or the text of the item before
    OrvJsonObject message;
    bool hasMessage = false;
};

namespace {
using OutgoingHandoff = OrvHandoff<OrvWebSocketSessionPrivate::Outgoing, &OrvWebSocketSessionPrivate::takeOutgoing>;

// A call from another thread, behind the output that thread has sent.
template<typename Call>
void postBehindOutput(boost::asio::io_context &context, Call &&call)
{
    OutgoingHandoff::flush(context);
    boost::asio::post(context, std::forward<Call>(call));
}
} // namespace

// By reference: a text shared by many connections is referred to (its count
// changed) only where it is kept, not for each one that copies it out.
void OrvWebSocketSessionPrivate::send(const OrvWebSocketText &text)
{
    if (onOwnerThread())
        enqueue(text);
    else
        sendFromOtherThread(text, nullptr);
}

void OrvWebSocketSessionPrivate::sendFromOtherThread(const OrvWebSocketText &text, const OrvJsonObject *message)
{
    const void *identity = message ? orvWebSocketMessageIdentity(*message) : text.get();
    OutgoingHandoff::push(ioContext, [&](std::vector<Outgoing> &items) {
        // One message for many sessions, or many for one, is referenced once
        // per batch: no count of references moves per item.
        const Outgoing *last = items.empty() ? nullptr : &items.back();
        const bool sameSession = last && last->to == this;
        const bool sameText = last && identity && last->identity == identity;
        Outgoing &item = items.emplace_back(Outgoing{this, {}, identity, {}, {}, false});
        if (!sameSession)
            item.keep = self();
        if (sameText)
            return;
        if (message) {
            item.message = *message;
            item.hasMessage = true;
        } else {
            item.text = text;
        }
    });
}

void OrvWebSocketSessionPrivate::takeOutgoing(std::vector<Outgoing> &items)
{
    // The items keep their texts, which go back with them; a text made here
    // stays here.
    OrvWebSocketText made;
    const OrvWebSocketText *text = nullptr;
    for (Outgoing &item : items) {
        if (item.hasMessage) {
            made = orvWebSocketMessageText(item.message);
            text = &made;
        } else if (item.text) {
            text = &item.text;
        }
        item.to->enqueue(*text);
    }
    // Let go here, once no item needs them; the texts and messages go back
    // to their maker.
    for (Outgoing &item : items)
        item.keep.reset();
}

// ---------------------------------------------------------------------------
// OrvWebSocketSession

OrvWebSocketSession::OrvWebSocketSession(std::unique_ptr<OrvWebSocketSessionPrivate> dd) : d(std::move(dd))
{
    d->q = this;
}

OrvWebSocketSession::~OrvWebSocketSession() = default;

void OrvWebSocketSession::start(Callbacks callbacks)
{
    if (d->onOwnerThread())
        d->start(std::move(callbacks));
    else
        postBehindOutput(d->ioContext, [self = shared_from_this(), callbacks = std::move(callbacks)]() mutable {
            self->d->start(std::move(callbacks));
        });
}

void OrvWebSocketSession::detach()
{
    if (d->onOwnerThread())
        d->callbacks = {};
    else
        postBehindOutput(d->ioContext, [self = shared_from_this()] { self->d->callbacks = {}; });
}

void OrvWebSocketSession::sendMessage(const OrvJsonObject &message)
{
    if (d->onOwnerThread())
        d->enqueue(orvWebSocketMessageText(message));
    else
        d->sendFromOtherThread({}, &message);
}

void OrvWebSocketSession::sendText(OrvByteArray text)
{
    d->send(std::make_shared<const OrvByteArray>(std::move(text)));
}

void OrvWebSocketSession::sendSharedText(const std::shared_ptr<const OrvByteArray> &text) { d->send(text); }

void OrvWebSocketSession::close(CloseCode code)
{
    if (d->onOwnerThread())
        d->requestClose(code);
    else
        postBehindOutput(d->ioContext, [self = shared_from_this(), code] { self->d->requestClose(code); });
}

void OrvWebSocketSession::abort()
{
    if (d->onOwnerThread())
        d->doAbort();
    else
        postBehindOutput(d->ioContext, [self = shared_from_this()] { self->d->doAbort(); });
}

bool OrvWebSocketSession::isOpen() const { return d->openForOthers.load(std::memory_order_relaxed); }

std::size_t OrvWebSocketSession::pendingOutputBytes() const { return d->stream.unsentPayload(); }

const OrvString &OrvWebSocketSession::peerName() const { return d->peerName; }

const OrvString &OrvWebSocketSession::peerAddress() const { return d->peerAddress; }

const std::any &OrvWebSocketSession::identity() const { return d->identity; }

std::uint16_t OrvWebSocketSession::peerPort() const { return d->peerPort; }

boost::asio::io_context &OrvWebSocketSession::ioContext() const { return d->ioContext; }
