// WebSocketTestClient: a Beast WebSocket client for the transport's tests.
//
// It runs asynchronously on the io_context it is given, normally the test
// thread's own loop, which the test drives with orvProcessEventsUntil; so a
// test needs no second thread and no sleep. It records everything it
// receives, the HTTP status of a refused handshake and the close code of a
// closed connection, and can send text and binary frames, also hostile ones.
//
// Thread safety: belongs to the thread that runs its io_context.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// printf into a string: the transport's warnings are formats, and a test
// builds the exact text it expects from the same format.
inline std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatted(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

class WebSocketTestClient
{
public:
    enum State { Idle, Connecting, Open, Refused, Closed };

    explicit WebSocketTestClient(boost::asio::io_context &io) : m_ws(io) {}
    WebSocketTestClient(const WebSocketTestClient &) = delete;
    WebSocketTestClient &operator=(const WebSocketTestClient &) = delete;

    // Connects to 127.0.0.1:port; an empty `origin` sends no Origin header.
    // With `reading` false the client reads nothing until startReading(), so
    // the host's output backs up.
    void connect(std::uint16_t port, std::string origin = {}, bool reading = true, int receiveBufferSize = 0)
    {
        namespace websocket = boost::beast::websocket;
        m_state = Connecting;
        m_readingWanted = reading;
        if (!origin.empty() || !extraOrigins.empty() || !extraHeaders.empty()) {
            m_ws.set_option(websocket::stream_base::decorator(
                [origin, extra = extraOrigins, headers = extraHeaders](websocket::request_type &request) {
                    if (!origin.empty())
                        request.set(boost::beast::http::field::origin, origin);
                    for (const std::string &more : extra)
                        request.insert(boost::beast::http::field::origin, more);
                    for (const auto &[name, value] : headers)
                        request.insert(name, value);
                }));
        }
        m_ws.control_callback([this](websocket::frame_type kind, boost::beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                m_pongs.emplace_back(payload.data(), payload.size());
        });
        boost::asio::ip::tcp::socket &socket = m_ws.next_layer();
        boost::system::error_code ec;
        socket.open(boost::asio::ip::tcp::v4(), ec);
        if (receiveBufferSize > 0)
            socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBufferSize), ec);
        const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
        socket.async_connect(server, [this, alive = m_alive, port](boost::system::error_code connectError) {
            if (!*alive)
                return;
            if (connectError) {
                fail(connectError);
                return;
            }
            boost::system::error_code ignored;
            m_ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
            const auto local = m_ws.next_layer().local_endpoint(ignored);
            m_localName = local.address().to_string() + ":" + std::to_string(local.port());
            m_ws.async_handshake(m_handshakeResponse, "127.0.0.1:" + std::to_string(port), target,
                                 [this, alive = m_alive](boost::system::error_code handshakeError) {
                                     if (*alive)
                                         onHandshake(handshakeError);
                                 });
        });
    }

    ~WebSocketTestClient() { *m_alive = false; }

    // Origin headers sent after the one given to connect(), for hostile handshakes.
    std::vector<std::string> extraOrigins;
    // The handshake's target, and more header fields it carries.
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> extraHeaders;

    void sendText(std::string text) { queue(std::move(text), false); }
    void sendBinary(std::string bytes) { queue(std::move(bytes), true); }
    // Writes `bytes` to the socket as they are: hand-made frames, in the
    // order of everything queued. Each call is one socket write.
    void sendRaw(std::string bytes) { queue(std::move(bytes), false, true); }
    // Raw writes that have reached the socket.
    std::size_t rawWritesDone() const { return m_rawWritesDone; }

    // Starts the close handshake with the normal close code.
    void close()
    {
        if (m_state != Open)
            return;
        m_ws.async_close(boost::beast::websocket::close_code::normal,
                         [this, alive = m_alive](boost::system::error_code) {
                             if (*alive && !m_reading)
                                 m_state = Closed;
                         });
    }

    void startReading()
    {
        m_readingWanted = true;
        if (m_state == Open && !m_reading)
            read();
    }

    State state() const { return m_state; }
    bool isOpen() const { return m_state == Open; }
    bool isClosed() const { return m_state == Closed; }
    // The HTTP status of the handshake's answer: 101, or 403 for a refused origin.
    unsigned httpStatus() const { return m_handshakeResponse.result_int(); }
    // The close code the host sent; 0 when the connection ended without one.
    std::uint16_t closeCode() const { return m_closeCode; }
    // Every text message received, in order.
    const std::vector<std::string> &texts() const { return m_texts; }
    // The payload of every pong received, in order.
    const std::vector<std::string> &pongs() const { return m_pongs; }
    // The client's end of the connection as the host names it,
    // "127.0.0.1:PORT"; kept after the connection has ended.
    const std::string &localName() const { return m_localName; }

private:
    struct Frame
    {
        std::string bytes;
        bool binary;
        bool raw = false;
    };

    void onHandshake(boost::system::error_code ec)
    {
        if (ec) {
            m_state = m_handshakeResponse.result_int() != 0 ? Refused : Closed;
            return;
        }
        m_state = Open;
        if (!m_outgoing.empty())
            write();
        if (m_readingWanted)
            read();
    }

    void queue(std::string bytes, bool binary, bool raw = false)
    {
        m_outgoing.push_back({std::move(bytes), binary, raw});
        if (m_state == Open && m_outgoing.size() == 1)
            write();
    }

    void write()
    {
        if (m_outgoing.front().raw) {
            boost::asio::async_write(m_ws.next_layer(), boost::asio::buffer(m_outgoing.front().bytes),
                                     [this, alive = m_alive](boost::system::error_code ec, std::size_t) {
                                         if (!*alive)
                                             return;
                                         m_outgoing.pop_front();
                                         ++m_rawWritesDone;
                                         if (!ec && !m_outgoing.empty())
                                             write();
                                     });
            return;
        }
        m_ws.binary(m_outgoing.front().binary);
        m_ws.async_write(boost::asio::buffer(m_outgoing.front().bytes),
                         [this, alive = m_alive](boost::system::error_code ec, std::size_t) {
                             if (!*alive)
                                 return;
                             m_outgoing.pop_front();
                             if (!ec && !m_outgoing.empty())
                                 write();
                         });
    }

    void read()
    {
        m_reading = true;
        m_ws.async_read(m_buffer, [this, alive = m_alive](boost::system::error_code ec, std::size_t) {
            if (!*alive)
                return;
            m_reading = false;
            if (ec) {
                fail(ec);
                return;
            }
            m_texts.push_back(boost::beast::buffers_to_string(m_buffer.data()));
            m_buffer.clear();
            read();
        });
    }

    void fail(boost::system::error_code)
    {
        m_closeCode = m_ws.reason().code;
        m_state = Closed;
    }

    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
    boost::beast::websocket::response_type m_handshakeResponse;
    boost::beast::flat_buffer m_buffer;
    std::deque<Frame> m_outgoing;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_pongs;
    std::size_t m_rawWritesDone = 0;
    std::string m_localName;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    State m_state = Idle;
    std::uint16_t m_closeCode = 0;
    bool m_readingWanted = true;
    bool m_reading = false;
};
