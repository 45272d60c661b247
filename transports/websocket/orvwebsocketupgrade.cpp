// The upgrade of a connection whose request asks for one: its Origin header
// checked (same-origin with its Host, or by the origin policy) (a refusal is answered by
// orvwebsockethttp.cpp), the handshake checked and answered here, and the
// open session handed to its owner with the bytes that came behind the
// request. The HTTP stage's state goes with the upgrade.
#include "transports/websocket/orvwebsocketsessionprivate_p.h"

#include "transports/websocket/orvsha1_p.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include "platform/base/orvlogging.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/error.hpp>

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

// Why a request that asks for an upgrade cannot have one (its answer is 400,
// or 426 for another protocol version); no error when it can.
websocket::error upgradeFault(const http::request<http::empty_body> &req)
{
    // A Sec-WebSocket-Key is the base64 of 16 bytes.
    constexpr std::size_t longestKey = 24;
    if (req.version() != 11)
        return websocket::error::bad_http_version;
    if (req.method() != http::verb::get)
        return websocket::error::bad_method;
    if (req.count(http::field::host) == 0)
        return websocket::error::no_host;
    const auto connection = req.find(http::field::connection);
    if (connection == req.end())
        return websocket::error::no_connection;
    if (!http::token_list{connection->value()}.exists("upgrade"))
        return websocket::error::no_connection_upgrade;
    const auto upgrade = req.find(http::field::upgrade);
    if (upgrade == req.end())
        return websocket::error::no_upgrade;
    if (!http::token_list{upgrade->value()}.exists("websocket"))
        return websocket::error::no_upgrade_websocket;
    const auto key = req.find(http::field::sec_websocket_key);
    if (key == req.end())
        return websocket::error::no_sec_key;
    if (key->value().size() > longestKey)
        return websocket::error::bad_sec_key;
    const auto version = req.find(http::field::sec_websocket_version);
    if (version == req.end())
        return websocket::error::no_sec_version;
    if (version->value() != "13")
        return websocket::error::bad_sec_version;
    return {};
}

} // namespace

void OrvWebSocketSessionPrivate::upgrade()
{
    const http::request<http::empty_body> &req = handshake->request->get();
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

    if (const websocket::error fault = upgradeFault(req); fault != websocket::error{}) {
        const std::string reason = boost::system::error_code(fault).message();
        refuse(fault == websocket::error::bad_sec_version ? 426 : 400, reason.c_str());
        return;
    }
    std::string extensions;
    int windowBits = 0;
    const auto offers = req.find(http::field::sec_websocket_extensions);
    if (settings->permessageDeflate && offers != req.end())
        extensions = deflateAnswer(offers->value(), windowBits);
    deflateWindowBits = extensions.empty() ? 0 : windowBits;
    std::string &answer = handshake->upgradeAnswer;
    answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: ";
    answer += orvWebSocketAcceptKey(view(req[http::field::sec_websocket_key]));
    answer += "\r\nServer: ";
    answer += serverName;
    if (!extensions.empty())
        answer += "\r\nSec-WebSocket-Extensions: " + extensions;
    answer += "\r\n\r\n";
    // Under the request's timeout still.
    boost::asio::async_write(stream, boost::asio::buffer(answer),
                             [self = self()](boost::system::error_code ec, std::size_t) { self->d->onAccepted(ec); });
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
    // What the client sent right behind its request is its first frames.
    const auto early = handshake->readBuffer.cdata();
    frames.append(static_cast<const char *>(early.data()), early.size());
    auto handOver = std::move(handshake->onOpen);
    handshake.reset();
    joinBudget();
    if (handOver)
        handOver(self());
}
