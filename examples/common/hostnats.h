// Serving an example host through NATS, as its --nats and --nats-name say
// (HostOptions), beside its WebSocket port, which keeps serving the pages.
// Header only, like hostarguments.h.
#pragma once

#include "examples/common/hostarguments.h"

#include "platform/base/orvlogging.h"

#ifdef ORV_HOST_WITH_NATS
#include "transports/nats/orvparlonnatsserver.h"
#endif

#include "transports/websocket/orvparlonwebsocketserver.h"

#include <memory>
#include <optional>

class OrvParlon;

// --nats-only without --nats leaves nothing to serve: refused as a bad
// argument is (exit status 2).
inline std::optional<int> checkHostNats(const CommandLine &line, const HostOptions &options)
{
    if (options.natsOnly && options.natsServers.empty())
        return CommandLineDetail::refuse(line, "--nats-only", CommandLineReason::needsNats);
    return std::nullopt;
}

#ifdef ORV_HOST_WITH_NATS
// Null when no --nats was given; `ok` false when it was and cannot start.
// Prints "nats: NAME on URLS" once serving.
inline std::unique_ptr<OrvParlonNatsServer> startHostNats(OrvParlon *channel, const HostOptions &options, bool &ok)
{
    ok = true;
    if (options.natsServers.empty())
        return nullptr;
    OrvNatsSettings settings;
    settings.servers = options.natsServers;
    settings.hostName = options.natsName;
    auto server = std::make_unique<OrvParlonNatsServer>(channel, settings);
    if (!server->start()) {
        ok = false;
        return nullptr;
    }
    OrvTextStream() << "nats: " << options.natsName << " on " << server->serverList() << orvEndl;
    return server;
}

// Runs until SIGINT or SIGTERM, then ends every connection and session.
inline int runHost(const HostOptions &options)
{
    return options.natsOnly ? OrvParlonNatsServer::execUntilTerminated()
                            : OrvParlonWebSocketServer::execUntilTerminated();
}
#else
inline int runHost(const HostOptions &) { return OrvParlonWebSocketServer::execUntilTerminated(); }

inline std::unique_ptr<OrvParlon> startHostNats(OrvParlon *, const HostOptions &options, bool &ok)
{
    ok = options.natsServers.empty();
    if (!ok)
        OrvTextStream(OrvTextStream::StandardError) << "this build has no NATS transport (libnats-dev)\n";
    return nullptr;
}
#endif
