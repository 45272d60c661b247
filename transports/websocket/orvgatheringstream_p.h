// OrvGatheringStream: a stream layer that gathers many small writes into one.
//
// Sits under the session's WebSocket stream, over the TCP stream. The session
// writes one frame per call; a sendmsg per frame is where a busy host spends
// most of its time, largely waking the reader each time. Here writes are copied into a
// batch, and the batch goes to the socket in one write when the loop has
// gone a full round without new output for this connection (or the batch is
// big, or a round keeps producing output for too long, or the owner flushes).
//
// A synchronous write always gathers and never blocks: the owner writes its
// data frames that way, many per round, and bounds its output itself with
// unsentPayload(). A large payload that the owner keeps alive (writeKept) is
// referred to instead of copied: the batch then leaves in one gathered write.
// Asynchronous writes (the HTTP answers and the upgrade's) gather after
// deferFlush() or behind a batch, and pass straight through otherwise, as on
// a bare socket; above `maximumUnsent` bytes waiting they are acknowledged
// only as the socket drains.
//
// A closing session waits for whenDrained() before it lets the socket go,
// so the close frame is never lost.
//
// Thread safety: like the stream below it, one thread (the one running its
// executor) at a time.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

template<typename NextLayer>
class OrvGatheringStream
{
public:
    using next_layer_type = NextLayer;
    using executor_type = typename NextLayer::executor_type;

    // A batch this large is written without waiting for the end of the round.
    static constexpr std::size_t flushThreshold = 64 * 1024;
    // Above this many bytes waiting, writes are acknowledged only as the socket drains.
    static constexpr std::size_t maximumUnsent = 256 * 1024;
    // A round that keeps producing output may postpone the write this often;
    // this bounds the latency a steady stream of frames adds.
    static constexpr int maximumDeferrals = 16;
    // A batch buffer grown beyond this is given back once written. A batch
    // that reaches flushThreshold has grown past it by one doubling: such
    // buffers are kept (as the thread's spares), or every full batch would
    // take fresh pages from the system and fault them in again.
    static constexpr std::size_t keptCapacity = 4 * flushThreshold;

    template<typename... Args>
    explicit OrvGatheringStream(Args &&...args)
        : m_next(std::forward<Args>(args)...), m_state(std::make_shared<State>(&m_next))
    {
    }
    ~OrvGatheringStream()
    {
        // Writes still in flight finish on their own, and tell no one.
        m_state->next = nullptr;
        m_state->payloadWritten = nullptr;
    }
    OrvGatheringStream(const OrvGatheringStream &) = delete;
    OrvGatheringStream &operator=(const OrvGatheringStream &) = delete;

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    NextLayer &next_layer() noexcept { return m_next; }
    const NextLayer &next_layer() const noexcept { return m_next; }

    // Gathers the writes of this round of the loop; see above.
    void deferFlush()
    {
        State &s = *m_state;
        s.deferring = true;
        s.activity = true;
        s.scheduleFlush(m_state);
    }

    // Bytes accepted and not yet taken by the socket.
    std::size_t unsentBytes() const noexcept { return m_state->unsent(); }
    // The owner's measure of what is waiting: it adds `n` to the batch being
    // gathered, and the batch's count goes when the socket has taken it.
    void countPayload(std::size_t n) noexcept { m_state->gatheredPayload += n; }
    std::size_t unsentPayload() const noexcept { return m_state->gatheredPayload + m_state->writingPayload; }
    // Told the counted payload the socket has taken (or that a failed write
    // dropped); not called once the stream is gone.
    void onPayloadWritten(std::function<void(std::size_t)> written) { m_state->payloadWritten = std::move(written); }
    // The heap the batches hold now, in bytes: for tests of what an idle
    // connection keeps.
    std::size_t heldCapacity() const noexcept
    {
        const auto held = [](const Batch &b) {
            return b.bytes.capacity() - std::string().capacity()
                   + (b.kept ? sizeof(*b.kept) + b.kept->capacity() * sizeof(typename Batch::Kept) : 0);
        };
        return held(m_state->gathered) + held(m_state->writing);
    }
    // Socket writes made so far, for tests and benchmarks.
    std::size_t socketWrites() const noexcept { return m_state->socketWrites; }

    template<typename MutableBufferSequence, typename ReadHandler>
    auto async_read_some(const MutableBufferSequence &buffers, ReadHandler &&handler)
    {
        return m_next.async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    // Gathers `buffers` into this round's batch; see above.
    template<typename ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence &buffers, boost::system::error_code &ec)
    {
        State &s = *m_state;
        ec = s.error;
        if (ec)
            return 0;
        s.append(buffers);
        gatheredSynchronously();
        return boost::asio::buffer_size(buffers);
    }
    // As write_some of `header` then `payload`, but the payload is referred
    // to, not copied: `owner` keeps it alive and unchanged until written.
    void writeKept(boost::asio::const_buffer header, std::shared_ptr<const void> owner,
                   boost::asio::const_buffer payload, boost::system::error_code &ec)
    {
        State &s = *m_state;
        ec = s.error;
        if (ec)
            return;
        s.append(header);
        if (!s.gathered.kept)
            s.gathered.kept = std::make_unique<std::vector<typename Batch::Kept>>();
        s.gathered.kept->push_back({s.gathered.bytes.size(), std::move(owner), payload});
        s.gathered.keptSize += payload.size();
        gatheredSynchronously();
    }
    // The stream concepts want these forms too.
    template<typename ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence &buffers)
    {
        boost::system::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            boost::throw_exception(boost::system::system_error(ec));
        return n;
    }
    template<typename MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence &buffers, boost::system::error_code &ec)
    {
        return m_next.read_some(buffers, ec);
    }
    template<typename MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence &buffers)
    {
        return m_next.read_some(buffers);
    }

    template<typename ConstBufferSequence, typename WriteHandler>
    void async_write_some(const ConstBufferSequence &buffers, WriteHandler &&handler)
    {
        State &s = *m_state;
        if (!s.deferring && s.idle()) {
            ++s.socketWrites;
            s.passingThrough = true;
            m_next.async_write_some(buffers, [state = m_state, h = std::forward<WriteHandler>(handler)](
                                                 boost::system::error_code ec, std::size_t n) mutable {
                state->passingThrough = false;
                state->onWritten(state, {});
                h(ec, n);
            });
            return;
        }
        const std::size_t size = boost::asio::buffer_size(buffers);
        if (s.error) {
            boost::asio::post(get_executor(), boost::beast::bind_front_handler(std::forward<WriteHandler>(handler),
                                                                               s.error, std::size_t(0)));
            return;
        }
        s.append(buffers);
        if (!s.deferring || s.gathered.size() >= flushThreshold)
            s.startWrite(m_state);
        if (s.unsent() <= maximumUnsent) {
            boost::asio::post(get_executor(), boost::beast::bind_front_handler(std::forward<WriteHandler>(handler),
                                                                               boost::system::error_code(), size));
            return;
        }
        // Backed up: the acknowledgement waits for the socket.
        s.startWrite(m_state);
        auto held = std::make_shared<std::decay_t<WriteHandler>>(std::forward<WriteHandler>(handler));
        s.waitingFor().held = [held, size, executor = get_executor()](boost::system::error_code ec) {
            boost::asio::post(executor, boost::beast::bind_front_handler(std::move(*held), ec, ec ? 0 : size));
        };
    }

    // Writes what is gathered now instead of at the end of the round.
    void flush()
    {
        State &s = *m_state;
        s.deferring = false;
        s.activity = false;
        s.deferrals = 0;
        s.startWrite(m_state);
    }

    // Calls `done` once everything accepted so far is on the socket (or failed).
    void whenDrained(std::function<void()> done)
    {
        State &s = *m_state;
        s.deferring = false;
        if (s.unsent() == 0 && !s.passingThrough) {
            done();
            return;
        }
        s.waitingFor().drained = std::move(done);
        s.startWrite(m_state);
    }

private:
    void gatheredSynchronously()
    {
        State &s = *m_state;
        s.deferring = true;
        s.scheduleFlush(m_state);
        if (s.gathered.size() >= flushThreshold)
            s.startWrite(m_state);
    }

    // What one socket write takes: bytes copied in, and payloads referred to
    // that stand between them.
    struct Batch
    {
        struct Kept
        {
            std::size_t at; // after this many of the bytes
            std::shared_ptr<const void> owner;
            boost::asio::const_buffer payload;
        };
        std::string bytes;
        std::unique_ptr<std::vector<Kept>> kept; // made for the first one
        std::size_t keptSize = 0;

        std::size_t size() const noexcept { return bytes.size() + keptSize; }
        bool empty() const noexcept { return size() == 0; }
        void clear() noexcept
        {
            bytes.clear();
            if (kept)
                kept->clear();
            keptSize = 0;
        }
        void swap(Batch &other) noexcept
        {
            bytes.swap(other.bytes);
            kept.swap(other.kept);
            std::swap(keptSize, other.keptSize);
        }
        // The bytes and the kept payloads in their order (the write keeps
        // its own copy of the list).
        std::vector<boost::asio::const_buffer> buffers() const
        {
            std::vector<boost::asio::const_buffer> sequence;
            sequence.reserve(2 * kept->size() + 1);
            std::size_t from = 0;
            for (const Kept &k : *kept) {
                if (k.at > from)
                    sequence.emplace_back(bytes.data() + from, k.at - from);
                sequence.push_back(k.payload);
                from = k.at;
            }
            if (bytes.size() > from)
                sequence.emplace_back(bytes.data() + from, bytes.size() - from);
            return sequence;
        }
    };

    struct State
    {
        explicit State(NextLayer *nextLayer) : next(nextLayer) {}

        bool idle() const noexcept { return gathered.empty() && writing.empty() && !passingThrough; }
        std::size_t unsent() const noexcept { return gathered.size() + writing.size(); }

        template<typename ConstBufferSequence>
        void append(const ConstBufferSequence &buffers)
        {
            if (gathered.bytes.capacity() == std::string().capacity())
                takeSpare(gathered.bytes);
            for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
                 ++it) {
                const boost::asio::const_buffer b(*it);
                gathered.bytes.append(static_cast<const char *>(b.data()), b.size());
            }
            activity = true;
        }

        void scheduleFlush(const std::shared_ptr<State> &self)
        {
            if (flushPosted || !next)
                return;
            flushPosted = true;
            boost::asio::post(next->get_executor(), [self] { self->onFlushTurn(self); });
        }

        void onFlushTurn(const std::shared_ptr<State> &self)
        {
            flushPosted = false;
            if (!next || !deferring)
                return;
            if (activity && deferrals < maximumDeferrals) {
                activity = false;
                ++deferrals;
                scheduleFlush(self);
                return;
            }
            deferring = false;
            activity = false;
            deferrals = 0;
            startWrite(self);
        }

        void startWrite(const std::shared_ptr<State> &self)
        {
            if (!next || !writing.empty() || passingThrough || gathered.empty() || error)
                return;
            writing.swap(gathered);
            writingPayload = std::exchange(gatheredPayload, 0);
            ++socketWrites;
            const auto written = [self](boost::system::error_code ec, std::size_t) { self->onWritten(self, ec); };
            if (!writing.kept || writing.kept->empty())
                boost::asio::async_write(*next, boost::asio::buffer(writing.bytes), written);
            else
                boost::asio::async_write(*next, writing.buffers(), written);
        }

        void onWritten(const std::shared_ptr<State> &self, boost::system::error_code ec)
        {
            writing.clear();
            // An idle connection holds no buffer: the batch's goes back to
            // the thread once nothing more waits. One big message (an init
            // answer) must not leave every connection holding a buffer its
            // size either.
            if (writing.bytes.capacity() > keptCapacity)
                std::string().swap(writing.bytes);
            else if (gathered.empty())
                giveSpare(writing.bytes);
            if (gathered.empty())
                writing.kept.reset();
            std::size_t donePayload = std::exchange(writingPayload, 0);
            if (ec) {
                error = ec;
                gathered.clear();
                donePayload += std::exchange(gatheredPayload, 0);
            } else if (!deferring || gathered.size() >= flushThreshold || waiting) {
                startWrite(self);
            }
            if (donePayload > 0 && payloadWritten)
                payloadWritten(donePayload);
            if (!waiting)
                return;
            if (waiting->held && (error || unsent() <= maximumUnsent))
                std::exchange(waiting->held, nullptr)(error);
            if (waiting && waiting->drained && (error || unsent() == 0))
                std::exchange(waiting->drained, nullptr)();
            if (waiting && !waiting->held && !waiting->drained)
                waiting.reset();
        }

        // Batch buffers let go by the connections of this thread, for the next
        // ones that gather: a few, since each is taken back as it is written.
        static std::vector<std::string> &spares()
        {
            thread_local std::vector<std::string> kept;
            return kept;
        }
        static void takeSpare(std::string &into)
        {
            std::vector<std::string> &s = spares();
            if (!s.empty()) {
                into.swap(s.back());
                s.pop_back();
            }
        }
        static void giveSpare(std::string &from)
        {
            constexpr std::size_t maximumSpares = 8;
            std::vector<std::string> &s = spares();
            if (from.capacity() > std::string().capacity() && s.size() < maximumSpares) {
                from.clear();
                s.push_back(std::move(from));
            }
            std::string().swap(from);
        }

        NextLayer *next;
        Batch gathered; // accepted, waiting for the next socket write
        Batch writing;  // being written
        // Who waits for the socket: a write acknowledged once it drains below
        // maximumUnsent, and whenDrained(); apart, since few ever wait.
        struct Waiting
        {
            std::function<void(boost::system::error_code)> held;
            std::function<void()> drained;
        };
        Waiting &waitingFor()
        {
            if (!waiting)
                waiting = std::make_unique<Waiting>();
            return *waiting;
        }
        std::unique_ptr<Waiting> waiting;
        std::function<void(std::size_t)> payloadWritten;
        boost::system::error_code error;
        std::size_t gatheredPayload = 0;
        std::size_t writingPayload = 0;
        std::size_t socketWrites = 0;
        int deferrals = 0;
        bool deferring = false;
        bool activity = false; // output since the last round
        bool flushPosted = false;
        bool passingThrough = false;
    };

    NextLayer m_next;
    std::shared_ptr<State> m_state;
};
