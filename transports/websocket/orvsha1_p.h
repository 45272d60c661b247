// SHA-1, for the one thing WebSocket needs it for: the handshake's
// Sec-WebSocket-Accept. Our own rather than the TLS library's, which sets up
// per-thread state on every I/O thread that answers an upgrade.
//
// Not for anything that needs a secure hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using OrvSha1Digest = std::array<std::uint8_t, 20>;

OrvSha1Digest orvSha1(std::string_view data);

// The handshake's answer to a client's Sec-WebSocket-Key: the base64 of the
// SHA-1 of the key followed by the protocol's GUID.
std::string orvWebSocketAcceptKey(std::string_view key);
