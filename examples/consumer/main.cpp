// consumer: publishes a Greeter over WebSocket to the first client that
// connects, and exits when that client has gone (or after a minute).
//
// The first line on standard output is "listening on ws://ADDR:PORT/".
#include "greeter.h"

#include "channel/orvparlon.h"
#include "transports/websocket/orvparlonwebsocketserver.h"
#include "transports/websocket/orvparlonwebsockettransport.h"

#include "platform/base/orvlogging.h"
#include "platform/base/orvversion.h"
#include "platform/resource/orvresource.h"
#include "platform/thread/orvthread.h"

#include <chrono>

int main()
{
    // The greeting comes from this program's own compiled-in resource.
    const OrvResource greeting(OrvString(":/consumer/greeting.txt"));
    if (!greeting.isValid())
        return 1;
    Greeter greeter(OrvString::fromUtf8(greeting.data().toStdString()));

    OrvParlon channel;
    channel.registerObject(OrvString("greeter"), &greeter);
    OrvParlonWebSocketServer server(&channel);
    if (!server.listen(OrvString("127.0.0.1"), 0))
        return 1;

    bool clientLeft = false;
    OrvObject::connect(&server, &OrvParlonWebSocketServer::newConnection, &server,
                       [&](OrvParlonWebSocketTransport *transport) {
                           OrvObject::connect(transport, &OrvObject::destroyed, &server, [&] { clientLeft = true; });
                       });

    OrvTextStream out;
    out << "listening on " << server.url() << orvEndl;
    OrvTextStream(OrvTextStream::StandardError) << "consumer of Parlon " << PARLON_VERSION << orvEndl;
    return orvProcessEventsUntil([&] { return clientLeft; }, std::chrono::minutes(1)) ? 0 : 1;
}
