// orvparlon-testhost [--host ADDR] [--port N] [--write-types FILE] [--nats URL[,URL...]]
//                    [--nats-name NAME] [--allow-origin ORIGIN]... [--root DIR]
//
// Publishes the test objects (see README.md) over WebSocket, and on the same
// port the client script, the inspector (/inspector/) and, with --root, the
// pages of a folder. The first line
// on standard output is "listening on ws://ADDR:PORT/", so that a test
// runner can start the host with --port 0 and read the port it got. Runs
// until SIGINT or SIGTERM, then closes every connection cleanly and exits 0.
// --write-types FILE writes the TypeScript declarations of the published
// objects to FILE and exits instead.
#include "examples/common/hostarguments.h"
#include "examples/common/hostnats.h"
#include "examples/testhost/counter.h"

#include "channel/orvparlon.h"
#include "channel/orvparlontypescript.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/base/orvlogging.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

int main(int argc, char **argv)
{
    HostOptions host;
    OrvList<OrvString> allowedOrigins;
    OrvString root;
    CommandLine line{"orvparlon-testhost",
                     "Publishes the test objects over WebSocket, with the client script and the inspector\n"
                     "(/inspector/) on the same port, until SIGINT or SIGTERM.",
                     hostOptions(host)};
    line.options.insert(line.options.end(),
                        {
                            {"--allow-origin", "ORIGIN", "also accept WebSockets of pages from ORIGIN (repeatable)",
                             [&](std::string_view value) {
                                 allowedOrigins.push_back(OrvString::fromUtf8(value));
                                 return std::string();
                             }},
                            {"--root", "DIR", "serve the files of folder DIR as pages", readFolder(root)},
                        });
    if (const std::optional<int> status = readCommandLine(argc, argv, line))
        return *status;
    if (const std::optional<int> status = checkHostNats(line, host))
        return *status;
    if (const std::optional<int> status = checkHostTls(line, host))
        return *status;

    Counter counter;
    counter.setObjectName(OrvString("counter"));
    OrvParlon channel;
    // The host owns what it publishes: clients delete only what nothing else owns.
    channel.setClientDeletion(OrvParlon::DeleteParentlessWrapped);
    channel.registerObject(OrvString("counter"), &counter);
    if (!host.typesFile.isEmpty())
        return orvParlonWriteTypeScriptDeclarations(channel, host.typesFile) ? 0 : 1;

    OrvWebSocketSettings settings;
    settings.allowedOrigins = allowedOrigins;
    settings.http.documentRoot = root;
    settings.http.inspectorEnabled = true;
    applyHostLimits(host, settings);
    settings.http.typeDeclarations = [&channel] { return orvParlonServedTypeScriptDeclarations(channel).toUtf8(); };
    std::unique_ptr<OrvParlonWebSocketServer> server;
    if (!host.natsOnly) {
        server = std::make_unique<OrvParlonWebSocketServer>(&channel, settings);
        if (!server->listen(host.host, host.port))
            return 1;
        OrvTextStream() << "listening on " << server->url() << orvEndl;
    }
    bool natsStarted = false;
    const auto nats = startHostNats(&channel, host, natsStarted);
    if (!natsStarted)
        return 1;

    runHost(host);
    return 0;
}
