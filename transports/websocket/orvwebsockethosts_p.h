// OrvWebSocketHostPolicy: which names a request's Host header may carry.
//
// A page of any domain can be made to resolve to this host (DNS rebinding);
// the browser then sends that domain as Host, and treats the host's pages,
// files and WebSocket as the page's own. Accepted are: the loopback names
// (localhost, *.localhost, any loopback address), the address the client
// connected to, the machine's host name, and the allowed hosts of the
// settings. An IP address cannot be rebound, so the address the client
// reached is safe to accept without a list. Names compare without regard
// to ASCII case, port and a trailing dot.
//
// Thread safety: immutable after construction; allows() may be called from
// any thread.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>

class OrvWebSocketHostPolicy
{
public:
    OrvWebSocketHostPolicy(const boost::asio::ip::address &localAddress, const OrvList<OrvString> &allowedHosts);

    // `host` is the value of a Host header: "name", "name:port" or "[v6]:port".
    bool allows(std::string_view host) const;

    // The name of a Host header in lower case, without port and trailing
    // dot (IPv6 keeps its brackets); empty when it is no host.
    static std::string nameOf(std::string_view host);

private:
    boost::asio::ip::address m_local;
    const OrvList<OrvString> &m_allowed;
};
