// orvparlon-demo [--host ADDR] [--port N] [--write-types FILE] [--nats URL[,URL...]] [--nats-name NAME]
//
// Publishes the demo objects (demoobjects.h) and serves the page that uses
// them, from resources compiled into this program, on one port. The first
// line on standard output is "open http://ADDR:PORT/"; the inspector is at
// /inspector/. Runs until SIGINT or SIGTERM. --write-types FILE writes the
// TypeScript declarations of the demo objects to FILE and exits instead.
#include "examples/common/hostarguments.h"
#include "examples/common/hostnats.h"
#include "examples/demo/demoobjects.h"

#include "channel/orvparlon.h"
#include "channel/orvparlontypescript.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/base/orvlogging.h"

#include <memory>
#include <optional>
#include <string>

int main(int argc, char **argv)
{
    HostOptions options;
    const CommandLine line{"orvparlon-demo",
                           "Publishes the demo objects and serves the page that uses them, and the inspector\n"
                           "(/inspector/), on one port, until SIGINT or SIGTERM.",
                           hostOptions(options)};
    if (const std::optional<int> status = readCommandLine(argc, argv, line))
        return *status;
    if (const std::optional<int> status = checkHostNats(line, options))
        return *status;
    if (const std::optional<int> status = checkHostTls(line, options))
        return *status;

    Sensor sensor;
    Demo demo;
    OrvParlon channel;
    // Clients delete only what nothing else owns: the page's tasks, not the demo's members.
    channel.setClientDeletion(OrvParlon::DeleteParentlessWrapped);
    channel.registerObject(OrvString("sensor"), &sensor);
    channel.registerObject(OrvString("demo"), &demo);
    if (!options.typesFile.isEmpty())
        return orvParlonWriteTypeScriptDeclarations(channel, options.typesFile) ? 0 : 1;

    OrvWebSocketSettings settings;
    settings.http.documentRoot = OrvString(":/demo/");
    settings.http.inspectorEnabled = true;
    applyHostLimits(options, settings);
    settings.http.typeDeclarations = [&channel] { return orvParlonServedTypeScriptDeclarations(channel).toUtf8(); };
    std::unique_ptr<OrvParlonWebSocketServer> server;
    if (!options.natsOnly) {
        server = std::make_unique<OrvParlonWebSocketServer>(&channel, settings);
        if (!server->listen(options.host, options.port))
            return 1;
        // The WebSocket URL with the page's scheme: the same address and port.
        const std::string url = server->url().toStdString();
        const OrvString page = OrvString::fromUtf8("http" + url.substr(2));
        OrvTextStream out;
        out << "open " << page << orvEndl;
        out << "inspector: " << page << "inspector/" << orvEndl;
    }
    bool natsStarted = false;
    const auto nats = startHostNats(&channel, options, natsStarted);
    if (!natsStarted)
        return 1;

    runHost(options);
    return 0;
}
