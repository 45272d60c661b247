// orvparlon-testhost [--host ADDR] [--port N]
//
// Publishes the test objects (see README.md) over WebSocket. The first line
// on standard output is "listening on ws://ADDR:PORT/", so that a test
// runner can start the host with --port 0 and read the port it got. Runs
// until SIGINT or SIGTERM, then closes every connection cleanly and exits 0.
#include "examples/testhost/counter.h"

#include "channel/orvparlon.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/base/orvlogging.h"

#include <charconv>
#include <string_view>

namespace {

const char usage[] = "usage: orvparlon-testhost [--host ADDR] [--port N]\n"
                     "  --host ADDR  address to listen on (default 127.0.0.1)\n"
                     "  --port N     port to listen on; 0 picks a free one (default 0)\n";

struct Options
{
    OrvString host = OrvString("127.0.0.1");
    std::uint16_t port = 0;
};

// Accepts "--name value" and "--name=value".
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
        if (argument != "--host" && argument != "--port")
            return false;
        if (!hasValue) {
            if (++i >= argc)
                return false;
            value = argv[i];
        }
        if (argument == "--host") {
            options.host = OrvString::fromUtf8(value);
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
        OrvTextStream(OrvTextStream::StandardError) << usage;
        return 2;
    }

    Counter counter;
    counter.setObjectName(OrvString("counter"));
    OrvParlon channel;
    channel.registerObject(OrvString("counter"), &counter);

    OrvParlonWebSocketServer server(&channel);
    if (!server.listen(options.host, options.port))
        return 1;
    OrvTextStream() << "listening on " << server.url() << orvEndl;

    OrvParlonWebSocketServer::execUntilTerminated();
    return 0;
}
