/// \file
/// OrvWebSocketOriginPolicy: which web pages may open a WebSocket to the host.
///
/// A browser lets any page open a WebSocket to any address, localhost
/// included, and tells the server only through the Origin header where the
/// page came from. So a host that publishes objects on localhost must refuse
/// handshakes from pages of other sites, or any site the user visits could
/// drive it. Clients that are not browsers send no Origin and are not
/// concerned (the server accepts them before asking this policy).
///
/// Accepted are the server's own address as the client reached it
/// (http://ADDR:PORT and https://ADDR:PORT, without the port when it is the
/// scheme's default), for a loopback address also its localhost names, and
/// the allow-list of the settings, where an entry for a loopback host
/// (localhost, 127.0.0.1, [::1]) stands for all three spellings with the
/// same scheme and port. A page the server serves itself is of its own
/// address, so it needs no entry. Origins compare without regard to ASCII
/// case, as browsers may differ in the case of the host.
///
/// Thread safety: immutable after construction; allows() may be called from
/// any thread.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>

/// Which pages' WebSockets are accepted: the host's own pages and the allowed origins.
class OrvWebSocketOriginPolicy
{
public:
    /// `localAddress` and `localPort`: the end of the connection on the host
    /// (the address the client connected to).
    OrvWebSocketOriginPolicy(const boost::asio::ip::address &localAddress, std::uint16_t localPort,
                             const OrvList<OrvString> &allowedOrigins);

    /// `origin` is the value of a present Origin header; an empty or "null"
    /// value (sandboxed pages, local files) is refused unless allow-listed.
    bool allows(std::string_view origin) const;

    /// The accepted origins, in lower case; for warnings and tests.
    const OrvList<std::string> &acceptedOrigins() const { return m_accepted; }

private:
    OrvList<std::string> m_accepted;
};
