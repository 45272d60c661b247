// The upgrade of a connection whose request asks for one: its Origin header
// checked (same-origin with its Host, or by the origin policy) (a refusal is answered by
// orvwebsockethttp.cpp), the handshake answered by Beast, and the open
// session handed to its owner with the bytes that came behind the request.
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include <string>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

constexpr char originRefusal[] = "Origin not allowed\n";

std::string_view view(beast::string_view text)
{
    return std::string_view(text.data(), text.size());
}

} // namespace

void OrvWebSocketSessionPrivate::upgrade()
{
    const http::request<http::empty_body> &req = request->get();
    const auto origin = req.find(http::field::origin);
    if (origin != req.end()) {
        if (req.count(http::field::origin) > 1) {
            std::string origins;
            for (auto [it, end] = req.equal_range(http::field::origin); it != end; ++it)
                origins += (origins.empty() ? "\"" : ", \"") + orvEscapedText(view(it->value()), orvClientInputLimit) + "\"";
            orvWarning(OrvWebSocketWarnings::originsRefused, peerName.toStdString().c_str(),
                       orvEscapedText(origins, 4 * orvClientInputLimit).c_str());
            refuse(403, originRefusal);
            return;
        }
        if (!originAllowed(view(origin->value()))) {
            orvWarning(OrvWebSocketWarnings::originRefused, peerName.toStdString().c_str(),
                       orvEscapedText(view(origin->value()), orvClientInputLimit).c_str());
            refuse(403, originRefusal);
            return;
        }
    }

    beast::get_lowest_layer(*ws).expires_never(); // the stream's handshake timeout takes over
    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none(); // the session's own timer, see armIdleTimer()
    ws->set_option(timeouts);
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type &response) { response.set(http::field::server, serverName); }));
    ws->async_accept(req, [self = self()](boost::system::error_code ec) { self->d->onAccepted(ec); });
}

void OrvWebSocketSessionPrivate::onAccepted(boost::system::error_code ec)
{
    if (ec || state == State::Finished) {
        doAbort();
        return;
    }
    state = State::Open;
    openForOthers = true;
    request.reset();
    // What the client sent right behind its request is its first frames.
    const auto early = readBuffer.cdata();
    frames.append(static_cast<const char *>(early.data()), early.size());
    readBuffer = beast::flat_buffer();
    joinBudget();
    auto handOver = std::move(onOpen);
    onOpen = nullptr;
    if (handOver)
        handOver(self());
}
