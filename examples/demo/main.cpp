// orvparlon-demo [--host ADDR] [--port N] [--write-types FILE]
//
// Publishes the demo objects (demoobjects.h) and serves the page that uses
// them, from resources compiled into this program, on one port. The first
// line on standard output is "open http://ADDR:PORT/"; the inspector is at
// /inspector/. Runs until SIGINT or SIGTERM. --write-types FILE writes the
// TypeScript declarations of the demo objects to FILE and exits instead.
#include "examples/demo/demoobjects.h"

#include "channel/orvparlon.h"
#include "channel/orvparlontypescript.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/base/orvlogging.h"

#include <charconv>
#include <string>
#include <string_view>

namespace {

const char usage[] = "usage: orvparlon-demo [--host ADDR] [--port N] [--write-types FILE]\n"
                     "  --host ADDR  address to listen on (default 127.0.0.1)\n"
                     "  --port N     port to listen on; 0 picks a free one (default 0)\n"
                     "  --write-types FILE  write the objects' TypeScript declarations to FILE and exit\n";

struct Options
{
    OrvString host = OrvString("127.0.0.1");
    std::uint16_t port = 0;
    OrvString typesFile;
    std::string_view unreadable;
};

bool parseArguments(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        options.unreadable = argument;
        if ((argument != "--host" && argument != "--port" && argument != "--write-types") || i + 1 >= argc)
            return false;
        const std::string_view value = argv[++i];
        options.unreadable = value;
        if (argument == "--host") {
            options.host = OrvString::fromUtf8(value);
            continue;
        }
        if (argument == "--write-types") {
            options.typesFile = OrvString::fromUtf8(value);
            continue;
        }
        unsigned port = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (error != std::errc() || end != value.data() + value.size() || port > 65535)
            return false;
        options.port = std::uint16_t(port);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        OrvTextStream(OrvTextStream::StandardError)
            << "orvparlon-demo: cannot read the argument \"" << OrvString::fromUtf8(options.unreadable) << "\"\n"
            << usage;
        return 2;
    }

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
    settings.http.typeDeclarations = [&channel] { return orvParlonServedTypeScriptDeclarations(channel).toUtf8(); };
    OrvParlonWebSocketServer server(&channel, settings);
    if (!server.listen(options.host, options.port))
        return 1;

    // The WebSocket URL with the page's scheme: the same address and port.
    const std::string url = server.url().toStdString();
    const OrvString page = OrvString::fromUtf8("http" + url.substr(2));
    OrvTextStream out;
    out << "open " << page << orvEndl;
    out << "inspector: " << page << "inspector/" << orvEndl;

    OrvParlonWebSocketServer::execUntilTerminated();
    return 0;
}
