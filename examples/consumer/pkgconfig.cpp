// Built with nothing but pkg-config: g++ -std=c++20 pkgconfig.cpp $(pkg-config --cflags --libs parlon-websocket)
#include "channel/orvparlon.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "platform/base/orvlogging.h"
#include "platform/json/orvjson.h"

int main()
{
    OrvParlon channel;
    OrvParlonWebSocketServer server(&channel);
    const OrvJsonValue message = OrvJsonValue::fromJson(R"({"type":3,"id":0})");
    OrvTextStream out;
    out << "init has type " << message[OrvString("type")].toInt() << orvEndl;
    return server.listen(OrvString("127.0.0.1"), 0) ? 0 : 1;
}
