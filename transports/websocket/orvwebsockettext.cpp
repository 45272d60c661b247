#include "transports/websocket/orvwebsockettext_p.h"

#include "platform/json/orvjson.h"

// A copy-on-write object's members live in its shared block, so two objects
// share a block exactly when their first members are the same one. Holding a
// copy keeps the block alive and unchanged: nobody can write to it in place,
// and no other object can be given its address meanwhile.
const void *orvWebSocketMessageIdentity(const OrvJsonObject &message)
{
    return message.isEmpty() ? nullptr : static_cast<const void *>(&*message.begin());
}

namespace {

struct LastMessage
{
    OrvJsonObject message;
    OrvWebSocketText text;
};

} // namespace

OrvWebSocketText orvWebSocketMessageText(const OrvJsonObject &message)
{
    thread_local LastMessage last;
    const void *identity = orvWebSocketMessageIdentity(message);
    if (identity && identity == orvWebSocketMessageIdentity(last.message))
        return last.text;
    auto text = std::make_shared<const OrvByteArray>(OrvJsonDocument(message).toJson(OrvJsonDocument::Compact));
    if (identity) {
        last.message = message;
        last.text = text;
    }
    return text;
}
