// OrvWebSocketAuthentication: the host's say on who may use the server.
//
// OrvWebSocketSettings::authenticate, when set, sees every HTTP request and
// every WebSocket handshake (after the Host check) and accepts it, with an
// identity of the host's own, or refuses it with 401 or 403 and one
// warning. The identity of an accepted handshake stays with its session
// (OrvWebSocketSession::identity(), OrvParlonWebSocketTransport::identity()),
// so a method can ask who calls it through currentTransport().
//
//   settings.authenticate = orvWebSocketTokenCheck(token);  // ?token=, Bearer or cookie
//
// Thread safety: the callable is called on the thread that runs the
// connection (with ioThreads, several at once): it must be safe for that.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

/// What an authentication hook sees of a request.
struct OrvWebSocketRequest
{
    /// "GET", "HEAD", ...
    std::string method;
    /// The request target as sent, with its query ("/?token=abc").
    std::string target;
    /// Every header field as received, in order.
    OrvList<std::pair<std::string, std::string>> headers;
    /// The client's address ("127.0.0.1", "::1").
    OrvString peerAddress;
    /// The client's port.
    std::uint16_t peerPort = 0;
    /// Whether it asks for a WebSocket (rather than a file).
    bool upgrade = false;

    /// The first header named `name` (compared without regard to case); empty when none.
    std::string_view header(std::string_view name) const;
    /// The value of cookie `name` from the Cookie headers; empty when none.
    std::string_view cookie(std::string_view name) const;
    /// The percent-decoded value of query parameter `name`; empty when none.
    std::string query(std::string_view name) const;
};

/// A hook's verdict on a request.
struct OrvWebSocketAuthentication
{
    /// Accept; refuse as not authenticated (401); refuse as not allowed (403).
    enum Verdict {
        Accepted,     ///< served
        Unauthorized, ///< answered 401, asking for credentials
        Forbidden,    ///< answered 403
    };
    /// What is done with the request.
    Verdict verdict = Accepted;
    /// Whatever the host wants to know of the client later; kept with the session.
    std::any identity;

    /// Accepts, with `identity`.
    static OrvWebSocketAuthentication accept(std::any identity = {}) { return {Accepted, std::move(identity)}; }
    /// Refuses with 401 (`Unauthorized`) or 403 (`Forbidden`).
    static OrvWebSocketAuthentication refuse(Verdict why = Unauthorized) { return {why, {}}; }
};

/// The hook of OrvWebSocketSettings::authenticate.
using OrvWebSocketAuthenticator = std::function<OrvWebSocketAuthentication(const OrvWebSocketRequest &request)>;

/// A hook that accepts a client presenting `token` as the query parameter
/// "token", as "Authorization: Bearer TOKEN", or as the cookie
/// "parlon_token", and refuses every other with 401. Tokens are compared in
/// constant time. The identity of an accepted client is empty.
OrvWebSocketAuthenticator orvWebSocketTokenCheck(std::string token);
