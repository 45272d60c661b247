// orvparlon-testhost [--host ADDR] [--port N] [--allow-origin ORIGIN]... [--root DIR] [--write-types FILE]
//
// Publishes the test objects (see README.md) over WebSocket, and on the same
// port the client script, the inspector (/inspector/) and, with --root, the
// pages of a folder. The first line
// on standard output is "listening on ws://ADDR:PORT/", so that a test
// runner can start the host with --port 0 and read the port it got. Runs
// until SIGINT or SIGTERM, then closes every connection cleanly and exits 0.
// --write-types FILE writes the TypeScript declarations of the published
// objects to FILE and exits instead.
#include "examples/testhost/counter.h"

#include "channel/orvparlon.h"
#include "channel/orvparlontypescript.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/base/orvlogging.h"

#include <charconv>
#include <filesystem>
#include <string_view>

namespace {

const char usage[] = "usage: orvparlon-testhost [--host ADDR] [--port N] [--allow-origin ORIGIN]... [--root DIR]\n"
                     "                          [--write-types FILE]\n"
                     "  --host ADDR            address to listen on (default 127.0.0.1)\n"
                     "  --port N               port to listen on; 0 picks a free one (default 0)\n"
                     "  --allow-origin ORIGIN  also accept WebSockets of pages from ORIGIN, e.g.\n"
                     "                         http://localhost:8000 (repeatable)\n"
                     "  --root DIR             serve the files of folder DIR as pages\n"
                     "  --write-types FILE     write the objects' TypeScript declarations to FILE and exit\n";

struct Options
{
    OrvString host = OrvString("127.0.0.1");
    std::uint16_t port = 0;
    OrvList<OrvString> allowedOrigins;
    OrvString root;
    OrvString typesFile;
    std::string_view unreadable; // the argument that could not be read
};

// Accepts "--name value" and "--name=value"; on failure `unreadable` holds
// the argument at fault.
bool parseArguments(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::string_view value;
        bool hasValue = false;
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
            hasValue = true;
        }
        options.unreadable = argv[i];
        if (argument != "--host" && argument != "--port" && argument != "--allow-origin" && argument != "--root"
            && argument != "--write-types")
            return false;
        if (!hasValue) {
            if (++i >= argc)
                return false;
            value = argv[i];
            options.unreadable = argv[i];
        }
        if (value.empty())
            return false;
        if (argument == "--host") {
            options.host = OrvString::fromUtf8(value);
        } else if (argument == "--allow-origin") {
            options.allowedOrigins.push_back(OrvString::fromUtf8(value));
        } else if (argument == "--root") {
            std::error_code ec;
            if (!std::filesystem::is_directory(std::filesystem::path(value), ec))
                return false;
            options.root = OrvString::fromUtf8(value);
        } else if (argument == "--write-types") {
            options.typesFile = OrvString::fromUtf8(value);
        } else {
            unsigned port = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc() || end != value.data() + value.size() || port > 65535)
                return false;
            options.port = std::uint16_t(port);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        OrvTextStream(OrvTextStream::StandardError)
            << "orvparlon-testhost: cannot read the argument \"" << OrvString::fromUtf8(options.unreadable) << "\"\n"
            << usage;
        return 2;
    }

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

    OrvParlonWebSocketServer::execUntilTerminated();
    return 0;
}
