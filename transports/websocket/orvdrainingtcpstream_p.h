// The TCP stream of a WebSocket session, and how a closing session lets it
// go: it stops sending, reads for a while what the peer still sends, then
// closes.
//
// Closing a socket whose peer's data is unread makes the kernel reset the
// connection, and a reset loses our close frame on its way (the peer sees
// 1006, not 1009); hence the draining.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace OrvWebSocketDetail {

// Bound to the loop's own executor type: a type-erased executor costs a
// copy per operation.
class DrainingTcpStream
    : public boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type>
{
public:
    using Base = boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Base::Base;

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

struct DrainOperation
{
    DrainingTcpStream &stream;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(drainChunk);
    std::size_t drained = 0;
    bool started = false;

    template<class Self>
    void operator()(Self &self, boost::system::error_code ec = {}, std::size_t bytes = 0)
    {
        if (!started) {
            started = true;
            boost::system::error_code ignored;
            stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            stream.expires_after(drainTime);
        } else {
            drained += bytes;
            // End of stream, the time is up, or enough was read.
            if (ec || drained >= drainLimit) {
                boost::system::error_code ignored;
                stream.socket().close(ignored);
                self.complete(boost::system::error_code());
                return;
            }
        }
        stream.async_read_some(boost::asio::buffer(buffer.get(), drainChunk), std::move(self));
    }
};

// Drains `stream`, closes it, then calls `handler`.
template<class Handler>
void drainAndClose(DrainingTcpStream &stream, Handler &&handler)
{
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(DrainOperation{stream}, handler, stream);
}

} // namespace OrvWebSocketDetail
