// The warning texts of the WebSocket transport, in one table so that tests
// compare against the very same texts. Each is a printf-style format; the
// first %s is always the peer ("127.0.0.1:51234") or the listen address.
#pragma once

namespace OrvWebSocketWarnings {

inline constexpr char binaryMessage[] = "WebSocket client %s sent a binary message; it was dropped";
// %s: the parser's reason.
inline constexpr char notJson[] = "WebSocket client %s sent text that is not JSON (%s); it was dropped";
inline constexpr char notObject[] = "WebSocket client %s sent JSON that is not an object; it was dropped";
// %zu: the limit in bytes.
inline constexpr char messageTooBig[] =
    "WebSocket client %s sent a message larger than %zu bytes; the connection was closed";
// %zu: the limit in bytes.
inline constexpr char outputBacklog[] =
    "WebSocket client %s is not reading: more than %zu bytes are waiting; the connection was closed";
// %s: the peer, then the Origin header as received (escaped and cut).
inline constexpr char originRefused[] = "WebSocket connection from %s refused: origin %s is not allowed";
// %s: the peer, then every Origin header received, each in double quotes.
inline constexpr char originsRefused[] = "WebSocket connection from %s refused: it sent more than one origin: %s";
inline constexpr char invalidUtf8[] =
    "WebSocket client %s sent text that is not valid UTF-8; the connection was closed";
// %lld: the idle timeout in milliseconds.
inline constexpr char idleTimeout[] = "WebSocket client %s did not answer for %lld ms; the connection was closed";
// %s: the listen address; %zu: the limit.
inline constexpr char tooManyConnections[] =
    "WebSocket server %s has %zu connections open, its limit; new connections are refused until one closes";
inline constexpr char tooManyHandshakes[] =
    "WebSocket server %s has %zu handshakes in progress, its limit; the oldest gives way to each new connection";
// %s: the listen address; %zu: the limit; %s: the peer's address.
inline constexpr char tooManyFromPeer[] =
    "WebSocket server %s has %zu handshakes in progress from %s, its limit per peer; more from it are refused";
// %s: the listen address, then the system's reason.
inline constexpr char outOfDescriptors[] =
    "WebSocket server %s cannot accept a connection: %s; accepting is paused until descriptors are free";
// %s: the peer, then the Host header as received (escaped and cut).
inline constexpr char hostRefused[] = "WebSocket server refused a request from %s: host %s is not allowed";
// %s: the peer; %u: the status answered (401 or 403). Never the target: it may carry a token.
inline constexpr char authenticationRefused[] =
    "WebSocket server refused a request from %s: authentication failed (%u)";
// %s: the certificate chain file, the key file, the reason.
inline constexpr char tlsUnusable[] = "WebSocket server cannot use certificate %s with key %s: %s";
// %s: the address, %d: the port, %s: the system's reason.
inline constexpr char cannotListen[] = "WebSocket server cannot listen on %s port %d: %s";
// %s: the system's reason.
inline constexpr char acceptFailed[] = "WebSocket server cannot accept a connection: %s";

} // namespace OrvWebSocketWarnings
