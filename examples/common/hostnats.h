// Serving an example host through NATS, as its --nats and --nats-name say
// (HostOptions), beside its WebSocket port, which keeps serving the pages.
// Header only, like hostarguments.h.
#pragma once

#include "examples/common/hostarguments.h"

#include "platform/base/orvlogging.h"

#ifdef ORV_HOST_WITH_NATS
#include "transports/nats/orvparlonnatsserver.h"
#endif

#include <memory>

class OrvParlon;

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
#else
inline std::unique_ptr<OrvParlon> startHostNats(OrvParlon *, const HostOptions &options, bool &ok)
{
    ok = options.natsServers.empty();
    if (!ok)
        OrvTextStream(OrvTextStream::StandardError) << "this build has no NATS transport (libnats-dev)\n";
    return nullptr;
}
#endif
