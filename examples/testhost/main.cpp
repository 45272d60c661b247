// orvparlon-testhost [--host ADDR] [--port N] [--allow-origin ORIGIN]... [--root DIR] [--write-types FILE]
//                    [--nats URL[,URL...]] [--nats-name NAME]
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

#include <filesystem>
#include <string>
#include <string_view>

namespace {

const char usage[] = "usage: orvparlon-testhost [--host ADDR] [--port N] [--allow-origin ORIGIN]... [--root DIR]\n"
                     "                          [--write-types FILE] [--nats URL[,URL...]] [--nats-name NAME]\n"
                     "  --host ADDR            address to listen on (default 127.0.0.1)\n"
                     "  --port N               port to listen on; 0 picks a free one (default 0)\n"
                     "  --allow-origin ORIGIN  also accept WebSockets of pages from ORIGIN, e.g.\n"
                     "                         http://localhost:8000 (repeatable)\n"
                     "  --root DIR             serve the files of folder DIR as pages\n"
                     "  --write-types FILE     write the objects' TypeScript declarations to FILE and exit\n";
const std::string usageText = std::string(usage) + hostNatsUsage;

struct Options
{
    OrvString host = OrvString("127.0.0.1");
    std::uint16_t port = 0;
    OrvList<OrvString> allowedOrigins;
    OrvString root;
    OrvString typesFile;
    HostNatsOptions nats;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    const bool readAll = readHostArguments(argc, argv, "orvparlon-testhost", usageText.c_str(), {
        {"--host", readText(options.host)},
        {"--port", [&](std::string_view value) { return readPort(value, options.port); }},
        {"--allow-origin", [&](std::string_view value) {
             options.allowedOrigins.push_back(OrvString::fromUtf8(value));
             return true;
         }},
        {"--root", [&](std::string_view value) {
             std::error_code ec;
             return std::filesystem::is_directory(std::filesystem::path(value), ec) && readText(options.root)(value);
         }},
        {"--write-types", readText(options.typesFile)},
        hostNatsServersOption(options.nats),
        hostNatsNameOption(options.nats),
    });
    if (!readAll)
        return 2;

    Counter counter;
    counter.setObjectName(OrvString("counter"));
    OrvParlon channel;
    // The host owns what it publishes: clients delete only what nothing else owns.
    channel.setClientDeletion(OrvParlon::DeleteParentlessWrapped);
    channel.registerObject(OrvString("counter"), &counter);
    if (!options.typesFile.isEmpty())
        return orvParlonWriteTypeScriptDeclarations(channel, options.typesFile) ? 0 : 1;

    OrvWebSocketSettings settings;
    settings.allowedOrigins = options.allowedOrigins;
    settings.http.documentRoot = options.root;
    settings.http.inspectorEnabled = true;
    settings.http.typeDeclarations = [&channel] { return orvParlonServedTypeScriptDeclarations(channel).toUtf8(); };
    OrvParlonWebSocketServer server(&channel, settings);
    if (!server.listen(options.host, options.port))
        return 1;
    OrvTextStream() << "listening on " << server.url() << orvEndl;
    bool natsStarted = false;
    const auto nats = startHostNats(&channel, options.nats, natsStarted);
    if (!natsStarted)
        return 1;

    OrvParlonWebSocketServer::execUntilTerminated();
    return 0;
}
