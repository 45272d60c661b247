// OrvMaybeTlsStream: the connection's bytes, in clear or through TLS.
//
// Sits between the gathering stream and the TCP stream. A server with a
// certificate turns TLS on for each connection before its first request
// (https:// and wss:// then share the port); without one, reads and writes
// pass straight to the TCP stream.
//
// Thread safety: like the stream below it, one thread at a time.
#pragma once

#include "transports/websocket/orvdrainingtcpstream_p.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <utility>

namespace OrvWebSocketDetail {

class MaybeTlsStream
{
public:
    using next_layer_type = DrainingTcpStream;
    using lowest_layer_type = DrainingTcpStream;
    using executor_type = DrainingTcpStream::executor_type;

    explicit MaybeTlsStream(DrainingTcpStream::socket_type socket) : m_tcp(std::move(socket)) {}

    executor_type get_executor() noexcept { return m_tcp.get_executor(); }
    DrainingTcpStream &next_layer() noexcept { return m_tcp; }
    const DrainingTcpStream &next_layer() const noexcept { return m_tcp; }

    // From now on the bytes go through TLS with `context` (kept alive here).
    void useTls(std::shared_ptr<boost::asio::ssl::context> context)
    {
        m_tls = std::make_unique<Tls>(m_tcp, std::move(context));
    }
    bool usesTls() const noexcept { return m_tls != nullptr; }

    template<typename Handler>
    void async_handshake(Handler &&handler)
    {
        m_tls->stream.async_handshake(boost::asio::ssl::stream_base::server, std::forward<Handler>(handler));
    }

    template<typename MutableBufferSequence, typename ReadHandler>
    void async_read_some(const MutableBufferSequence &buffers, ReadHandler &&handler)
    {
        if (m_tls)
            m_tls->stream.async_read_some(buffers, std::forward<ReadHandler>(handler));
        else
            m_tcp.async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    template<typename ConstBufferSequence, typename WriteHandler>
    void async_write_some(const ConstBufferSequence &buffers, WriteHandler &&handler)
    {
        if (m_tls)
            m_tls->stream.async_write_some(buffers, std::forward<WriteHandler>(handler));
        else
            m_tcp.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }

private:
    // Apart, so that a connection in clear has no room for it.
    struct Tls
    {
        Tls(DrainingTcpStream &tcp, std::shared_ptr<boost::asio::ssl::context> tlsContext)
            : context(std::move(tlsContext)), stream(tcp, *context)
        {
        }
        std::shared_ptr<boost::asio::ssl::context> context; // kept alive here
        boost::asio::ssl::stream<DrainingTcpStream &> stream;
    };

    DrainingTcpStream m_tcp;
    std::unique_ptr<Tls> m_tls;
};

} // namespace OrvWebSocketDetail
