// Answers to calls whose result is a future: they are sent when the future
// finishes, on the publisher's thread, unless the publisher or the requesting
// transport has gone meanwhile.
#pragma once

#include "channel/orvparlonabstracttransport.h"
#include "platform/json/orvjson.h"
#include "platform/values/orvmetatype.h"
#include "platform/object/orvpointer.h"
#include "platform/values/orvvariant.h"

#include "publisher/orvmetaobjectpublisher.h"

// Sends the response of one request; holds no strong reference.
struct SendResponse
{
    OrvPointer<OrvMetaObjectPublisher> publisher;
    OrvPointer<OrvParlonAbstractTransport> transport;
    OrvJsonValue id;

    void operator()(const OrvVariant &value) const;
    // Answers a failed call: with the reason to a client that asked for
    // error answers, with `plainAnswer` (the null result unless given) to any other.
    void fail(const OrvMetaObjectPublisher::CallFailure &failure, const OrvVariant &plainAnswer) const;
    void fail(const OrvMetaObjectPublisher::CallFailure &failure) const;
};

// The metatype "OrvFuture<void>", registered by the module.
OrvMetaType futureVoidMetaType();
// The value type named inside "OrvFuture<...>"; invalid when there is none.
OrvMetaType futureResultType(const char *typeName);
// Answers with `sendResponse` when the future held in `result` finishes.
void attachFutureResponse(const OrvVariant &result, const OrvPointer<OrvMetaObjectPublisher> &context,
                          const SendResponse &sendResponse);
