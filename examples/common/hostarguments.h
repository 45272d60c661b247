// The command line of the example hosts: the options both hosts take, and the
// readers of the values they keep as OrvString. Each host lists its table of
// options (tools/common/commandline.h) in its main(); an option both hosts
// take is one row here.
#pragma once

#include "tools/common/commandline.h"

#include "transports/websocket/orvwebsocketauthentication.h"

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Takes the value as text.
inline CommandLineReader readText(OrvString &target)
{
    return [&target](std::string_view value) {
        target = OrvString::fromUtf8(value);
        return std::string();
    };
}

// An existing folder.
inline CommandLineReader readFolder(OrvString &target)
{
    return [&target](std::string_view value) {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::path(value), ec))
            return std::string(CommandLineReason::notFolder);
        target = OrvString::fromUtf8(value);
        return std::string();
    };
}

// "nats://a:4222,nats://b:4222": one or more servers, none empty.
inline CommandLineReader readServerList(OrvList<OrvString> &target)
{
    return [&target](std::string_view value) {
        OrvList<OrvString> servers;
        for (;;) {
            const std::size_t comma = value.find(',');
            const std::string_view server = value.substr(0, comma);
            if (server.empty())
                return std::string(CommandLineReason::emptyListEntry);
            servers.push_back(OrvString::fromUtf8(server));
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
        target = servers;
        return std::string();
    };
}

// Why a token file is refused.
inline constexpr std::string_view noToken = "cannot be read, or holds no token";

// The first line of a readable file, without surrounding white space.
inline CommandLineReader readTokenFile(std::string &target)
{
    return [&target](std::string_view value) {
        std::ifstream in{std::string(value)};
        std::string line;
        std::getline(in, line);
        const auto first = line.find_first_not_of(" \t\r");
        const auto last = line.find_last_not_of(" \t\r");
        if (!in && !in.eof())
            return std::string(noToken);
        if (first == std::string::npos)
            return std::string(noToken);
        target = line.substr(first, last - first + 1);
        return std::string();
    };
}

// What every example host is told: where to listen, whether to write its
// objects' TypeScript declarations instead, and whether to serve through a
// NATS cluster too (examples/common/hostnats.h).
struct HostOptions
{
    OrvString host = OrvString("127.0.0.1");
    std::uint16_t port = 0;
    OrvString typesFile;
    OrvList<OrvString> natsServers;
    OrvString natsName = OrvString("parlon");
    bool natsOnly = false;
    OrvList<OrvString> allowedHosts;
    int maximumConnections = 0; // 0: the settings' default
    std::string token;          // empty: no authentication
    OrvString tlsCertificate;   // with tlsKey: https:// and wss://
    OrvString tlsKey;
};

// A certificate needs its key, and a key its certificate.
inline constexpr std::string_view needsTlsKey = "needs --tls-key";
inline constexpr std::string_view needsTlsCertificate = "needs --tls-cert";
inline std::optional<int> checkHostTls(const CommandLine &line, const HostOptions &options)
{
    if (!options.tlsCertificate.isEmpty() && options.tlsKey.isEmpty())
        return CommandLineDetail::refuse(line, "--tls-cert", needsTlsKey);
    if (options.tlsCertificate.isEmpty() && !options.tlsKey.isEmpty())
        return CommandLineDetail::refuse(line, "--tls-key", needsTlsCertificate);
    return std::nullopt;
}

// The options that bound who may reach the host, into its settings.
template<typename Settings>
void applyHostLimits(const HostOptions &options, Settings &settings)
{
    settings.allowedHosts = options.allowedHosts;
    if (options.maximumConnections > 0)
        settings.maximumConnections = std::size_t(options.maximumConnections);
    if (!options.token.empty())
        settings.authenticate = orvWebSocketTokenCheck(options.token);
    settings.tlsCertificateChainFile = options.tlsCertificate;
    settings.tlsPrivateKeyFile = options.tlsKey;
}

inline std::vector<CommandLineOption> hostOptions(HostOptions &options)
{
    return {
        {"--host", "ADDR", "address to listen on (default 127.0.0.1)", readText(options.host)},
        {"--port", "N", "port to listen on; 0 picks a free one (default 0)", readPort(options.port)},
        {"--write-types", "FILE", "write the objects' TypeScript declarations to FILE and exit",
         readText(options.typesFile)},
        {"--nats", "URL[,URL...]", "also serve through the NATS servers at URL (one cluster)",
         readServerList(options.natsServers)},
        {"--nats-name", "NAME", "the host's name on NATS (default parlon)", readText(options.natsName)},
        {"--nats-only", "", "serve through NATS only, with no WebSocket port (nor pages)",
         readSwitch(options.natsOnly)},
        {"--allow-host", "NAME", "also accept requests for host name NAME, e.g. myhost.lan (repeatable)",
         [&options](std::string_view value) {
             options.allowedHosts.push_back(OrvString::fromUtf8(value));
             return std::string();
         }},
        {"--token-file", "FILE",
         "accept only clients presenting the token in FILE (?token=, Authorization: Bearer, or cookie parlon_token)",
         readTokenFile(options.token)},
        {"--tls-cert", "FILE", "serve https:// and wss:// with the certificate chain in FILE (PEM); needs --tls-key",
         readText(options.tlsCertificate)},
        {"--tls-key", "FILE", "the private key of --tls-cert (PEM)", readText(options.tlsKey)},
        {"--max-connections", "N", "accept at most N connections at once (default 1024)",
         readInteger(options.maximumConnections, 1, 1 << 20)},
    };
}
