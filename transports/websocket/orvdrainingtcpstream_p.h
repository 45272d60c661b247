// The TCP stream of a WebSocket session, and how a closing session lets it
// go: it stops sending, reads for a while what the peer still sends, then
// closes.
//
// Closing a socket whose peer's data is unread makes the kernel reset the
// connection, and a reset loses our close frame on its way (the peer sees
// 1006, not 1009); hence the draining.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

namespace OrvWebSocketDetail {

// A bare socket bound to the loop's own executor type (a type-erased
// executor costs a copy per operation, and room in every connection); the
// timeouts of a connection are the session's.
class DrainingTcpStream
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>
{
public:
    using socket_type = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    explicit DrainingTcpStream(socket_type socket) : socket_type(std::move(socket)) {}

    socket_type &socket() noexcept { return *this; }

    // Takes over an accepted socket of the general type.
    static socket_type adopt(boost::asio::io_context &context, boost::asio::ip::tcp::socket socket)
    {
        socket_type adopted(context);
        boost::system::error_code ec;
        const boost::asio::ip::tcp protocol = socket.local_endpoint(ec).protocol();
        const auto handle = socket.release(ec);
        if (!ec)
            adopted.assign(protocol, handle, ec);
        return adopted;
    }
};

inline constexpr std::chrono::milliseconds drainTime{1000};
inline constexpr std::size_t drainLimit = std::size_t(8) << 20;
inline constexpr std::size_t drainChunk = 16 * 1024;

// What is drained is thrown away, into one buffer per thread: the reads of
// a thread's connections are made one at a time.
inline char *drainBuffer()
{
    thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(drainChunk);
    return buffer.get();
}

template<class Handler>
class DrainOperation : public std::enable_shared_from_this<DrainOperation<Handler>>
{
public:
    DrainOperation(DrainingTcpStream &stream, Handler handler)
        : m_stream(stream), m_timer(stream.get_executor()), m_handler(std::move(handler))
    {
    }

    void start()
    {
        boost::system::error_code ignored;
        m_stream.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        m_timer.expires_after(drainTime);
        m_timer.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (!ec)
                self->end();
        });
        read();
    }

private:
    void read()
    {
        m_stream.async_read_some(boost::asio::buffer(drainBuffer(), drainChunk),
                                 [self = this->shared_from_this()](boost::system::error_code ec, std::size_t bytes) {
                                     self->m_drained += bytes;
                                     // End of stream, the time is up, or enough was read.
                                     if (ec || self->m_drained >= drainLimit)
                                         self->end();
                                     else
                                         self->read();
                                 });
    }

    void end()
    {
        if (m_done)
            return;
        m_done = true;
        m_timer.cancel();
        boost::system::error_code ignored;
        m_stream.close(ignored);
        Handler handler = std::move(m_handler);
        handler(boost::system::error_code());
    }

    DrainingTcpStream &m_stream;
    boost::asio::steady_timer m_timer;
    Handler m_handler;
    std::size_t m_drained = 0;
    bool m_done = false;
};

// Drains `stream`, closes it, then calls `handler` (which keeps the stream
// alive meanwhile).
template<class Handler>
void drainAndClose(DrainingTcpStream &stream, Handler &&handler)
{
    std::make_shared<DrainOperation<std::decay_t<Handler>>>(stream, std::forward<Handler>(handler))->start();
}

} // namespace OrvWebSocketDetail
