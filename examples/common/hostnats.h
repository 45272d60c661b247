// --nats URL[,URL...] and --nats-name NAME of the example hosts: serve the
// channel through a NATS cluster beside the WebSocket port (which keeps
// serving the pages). Header only, like hostarguments.h.
#pragma once

#include "examples/common/hostarguments.h"

#include "platform/base/orvlogging.h"
#include "platform/base/orvstring.h"

#ifdef ORV_HOST_WITH_NATS
#include "transports/nats/orvparlonnatsserver.h"
#endif

#include <memory>
#include <string_view>

class OrvParlon;

struct HostNatsOptions
{
    OrvList<OrvString> servers;
    OrvString name = OrvString("parlon");
};

inline constexpr char hostNatsUsage[] =
    "  --nats URL[,URL...]    also serve through the NATS servers at URL (one cluster)\n"
    "  --nats-name NAME       the host's name on NATS (default parlon)\n";

// The two rows of the option table.
inline HostOption hostNatsServersOption(HostNatsOptions &options)
{
    return {"--nats", [&options](std::string_view value) {
                options.servers.clear();
                while (!value.empty()) {
                    const std::size_t comma = value.find(',');
                    const std::string_view server = value.substr(0, comma);
                    if (server.empty())
                        return false;
                    options.servers.push_back(OrvString::fromUtf8(server));
                    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
                }
                return !options.servers.empty();
            }};
}

inline HostOption hostNatsNameOption(HostNatsOptions &options)
{
    return {"--nats-name", readText(options.name)};
}

#ifdef ORV_HOST_WITH_NATS
// Null when no --nats was given; false in `ok` when it was and cannot start.
// Prints "nats: NAME on URLS" once serving.
inline std::unique_ptr<OrvParlonNatsServer> startHostNats(OrvParlon *channel, const HostNatsOptions &options,
                                                          bool &ok)
{
    ok = true;
    if (options.servers.empty())
        return nullptr;
    OrvNatsSettings settings;
    settings.servers = options.servers;
    settings.hostName = options.name;
    auto server = std::make_unique<OrvParlonNatsServer>(channel, settings);
    if (!server->start()) {
        ok = false;
        return nullptr;
    }
    OrvTextStream() << "nats: " << options.name << " on " << server->serverList() << orvEndl;
    return server;
}
#else
inline std::unique_ptr<OrvParlon> startHostNats(OrvParlon *, const HostNatsOptions &options, bool &ok)
{
    ok = options.servers.empty();
    if (!ok)
        OrvTextStream(OrvTextStream::StandardError) << "this build has no NATS transport (libnats-dev)\n";
    return nullptr;
}
#endif
