#include "transports/websocket/orvwebsocketorigin.h"

#include <algorithm>

namespace {

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// The host part of an origin: IPv6 addresses are bracketed, and an
// IPv4-mapped IPv6 address (a dual-stack listener reached over IPv4) is
// shown the way the browser saw it, as IPv4.
std::string originHost(const boost::asio::ip::address &address)
{
    if (address.is_v6()) {
        const boost::asio::ip::address_v6 v6 = address.to_v6();
        if (v6.is_v4_mapped())
            return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
        return "[" + v6.to_string() + "]";
    }
    return address.to_string();
}

bool isLoopback(const boost::asio::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

constexpr const char *loopbackNames[] = {"localhost", "127.0.0.1", "[::1]"};

// "scheme://host[:port]" split around its host; false for anything else.
bool splitOrigin(std::string_view origin, std::string_view &scheme, std::string_view &host, std::string_view &port)
{
    const std::size_t separator = origin.find("://");
    if (separator == std::string_view::npos)
        return false;
    scheme = origin.substr(0, separator + 3);
    const std::string_view authority = origin.substr(separator + 3);
    const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    if (hostEnd == 0)
        return false; // an unclosed '['
    host = authority.substr(0, hostEnd);
    port = hostEnd < authority.size() ? authority.substr(hostEnd) : std::string_view();
    return true;
}

} // namespace

OrvWebSocketOriginPolicy::OrvWebSocketOriginPolicy(const boost::asio::ip::address &localAddress,
                                                   std::uint16_t localPort, const OrvList<OrvString> &allowedOrigins)
{
    OrvList<std::string> hosts{lowerAscii(originHost(localAddress))};
    if (isLoopback(localAddress)) {
        for (const char *name : {"localhost", "127.0.0.1", "[::1]"}) {
            if (std::find(hosts.begin(), hosts.end(), name) == hosts.end())
                hosts.emplace_back(name);
        }
    }
    const std::string port = std::to_string(localPort);
    for (const std::string &host : hosts) {
        m_accepted.push_back("http://" + host + ":" + port);
        m_accepted.push_back("https://" + host + ":" + port);
        // Browsers leave out the scheme's default port.
        if (localPort == 80)
            m_accepted.push_back("http://" + host);
        if (localPort == 443)
            m_accepted.push_back("https://" + host);
    }
    for (const OrvString &origin : allowedOrigins) {
        std::string_view text = origin.utf8View();
        if (text.ends_with('/'))
            text.remove_suffix(1);
        if (text.empty())
            continue;
        const std::string entry = lowerAscii(text);
        m_accepted.push_back(entry);
        // The same page may be opened as localhost or by address: for a
        // loopback host, every spelling with the same scheme and port.
        std::string_view scheme, host, port;
        if (!splitOrigin(entry, scheme, host, port)
            || std::find(std::begin(loopbackNames), std::end(loopbackNames), host) == std::end(loopbackNames))
            continue;
        for (const char *name : loopbackNames) {
            if (host != name)
                m_accepted.push_back(std::string(scheme) + name + std::string(port));
        }
    }
}

bool OrvWebSocketOriginPolicy::allows(std::string_view origin) const
{
    const std::string wanted = lowerAscii(origin);
    return std::find(m_accepted.begin(), m_accepted.end(), wanted) != m_accepted.end();
}
