// The upgrade of a connection whose request asks for one: its Origin header
// checked (same-origin with its Host, or by the origin policy) (a refusal is answered by
// orvwebsockethttp.cpp), the handshake answered by Beast, and the open
// session handed to its owner with the bytes that came behind the request.
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <string>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

constexpr char originRefusal[] = "Origin not allowed\n";

std::string_view view(beast::string_view text) { return std::string_view(text.data(), text.size()); }

// The permessage-deflate answer to the client's offers, and the window of
// the messages we compress: the first offer whose parameters we can meet,
// always without context takeover. Empty when none can be met.
std::string deflateAnswer(beast::string_view offers, int &windowBits)
{
    for (const auto &extension : http::ext_list(offers)) {
        if (!beast::iequals(extension.first, "permessage-deflate"))
            continue;
        int window = 15;
        bool acceptable = true;
        for (const auto &param : extension.second) {
            const beast::string_view name = param.first;
            const std::string_view value = view(param.second);
            if (beast::iequals(name, "server_max_window_bits")) {
                // zlib's raw deflate has no window of 8 bits.
                if (value.size() < 1 || value.size() > 2
                    || value.find_first_not_of("0123456789") != std::string_view::npos) {
                    acceptable = false;
                } else {
                    window = std::stoi(std::string(value));
                    acceptable = acceptable && window >= 9 && window <= 15;
                }
            } else if (beast::iequals(name, "client_max_window_bits")) {
                // Ours inflate with the largest window, which reads every one.
            } else if (!beast::iequals(name, "server_no_context_takeover")
                       && !beast::iequals(name, "client_no_context_takeover")) {
                acceptable = false;
            }
        }
        if (!acceptable)
            continue;
        windowBits = window;
        std::string answer = "permessage-deflate; server_no_context_takeover; client_no_context_takeover";
        if (window != 15)
            answer += "; server_max_window_bits=" + std::to_string(window);
        return answer;
    }
    return {};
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
                origins += (origins.empty() ? "\"" : ", \"") + orvEscapedText(view(it->value()), orvClientInputLimit)
                           + "\"";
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
    std::string extensions;
    int windowBits = 0;
    const auto offers = req.find(http::field::sec_websocket_extensions);
    if (settings->permessageDeflate && offers != req.end())
        extensions = deflateAnswer(offers->value(), windowBits);
    deflateWindowBits = extensions.empty() ? 0 : windowBits;
    ws->set_option(websocket::stream_base::decorator([extensions](websocket::response_type &response) {
        response.set(http::field::server, serverName);
        if (!extensions.empty())
            response.set(http::field::sec_websocket_extensions, extensions);
    }));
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
    frames.acceptCompressed(deflateWindowBits != 0);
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
