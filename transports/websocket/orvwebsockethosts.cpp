/*
 * Decides whether a Host header value may be served, by reducing it and each name it is compared
 * with to one form. allows() takes the header through nameOf(), then tries localhost names,
 * addresses, the machine's name and the configured list, in that order. An empty name is refused
 * before any of these.
 */
#include "transports/websocket/orvwebsockethosts_p.h"

#include <unistd.h>

#include <climits>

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

// The machine's name, once: it is asked for on every request.
const std::string &machineName()
{
    static const std::string name = [] {
        // Zero-filled and one byte longer than the length passed on, so the text stays terminated
        // even if the name is cut short.
        char text[HOST_NAME_MAX + 1] = {};
        if (::gethostname(text, sizeof text - 1) != 0)
            return std::string();
        return OrvWebSocketHostPolicy::nameOf(text);
    }();
    return name;
}

// An IPv4-mapped IPv6 address is the IPv4 address it carries.
boost::asio::ip::address unmapped(const boost::asio::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

} // namespace

// The list is held by reference and must outlive the policy.
OrvWebSocketHostPolicy::OrvWebSocketHostPolicy(const boost::asio::ip::address &localAddress,
                                               const OrvList<OrvString> &allowedHosts)
    : m_local(unmapped(localAddress)), m_allowed(allowedHosts)
{
}

std::string OrvWebSocketHostPolicy::nameOf(std::string_view host)
{
    std::string_view name = host;
    if (name.starts_with('[')) {
        const std::size_t end = name.find(']');
        if (end == std::string_view::npos)
            return {};
        name = name.substr(0, end + 1);
    } else if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        // The port goes before the dot is looked for: "Nas.LAN.:8080" becomes "nas.lan.", then
        // "nas.lan".
        name = name.substr(0, colon);
    }
    if (name.ends_with('.'))
        name.remove_suffix(1);
    return lowerAscii(name);
}

bool OrvWebSocketHostPolicy::allows(std::string_view host) const
{
    const std::string name = nameOf(host);
    if (name.empty())
        return false;
    if (name == "localhost" || name.ends_with(".localhost"))
        return true;
    // An address: loopback, or the one the client connected to.
    const std::string literal = name.starts_with('[') ? name.substr(1, name.size() - 2) : name;
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(literal, ec);
    if (!ec) {
        const boost::asio::ip::address plain = unmapped(address);
        return plain.is_loopback() || plain == m_local;
    }
    if (!machineName().empty() && name == machineName())
        return true;
    for (const OrvString &allowed : m_allowed) {
        // A port in a configured entry is dropped too, so "nas.lan:8080" admits that name on every
        // port.
        if (nameOf(allowed.utf8View()) == name)
            return true;
    }
    return false;
}
