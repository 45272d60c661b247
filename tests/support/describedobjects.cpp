/*
 * Supplies test objects that record or sum what they are given, and a harness that drives a
 * channel through JSON messages. A call enters the transport as text from invoke(), and the answer
 * is read back from the transport's last response.
 */
#include "tests/support/describedobjects.h"

#include "channel/orvparlon_p.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvreflect.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "tests/support/testobjects.h"

#include <string>

ORV_REFLECT(SharedNotifyObject)
    .signal<&SharedNotifyObject::valuesChanged>("valuesChanged")
    .slot<&SharedNotifyObject::setLevelSlot>("level", {"value"})
    .property<&SharedNotifyObject::first>("first")
    .notify("valuesChanged")
    .property<&SharedNotifyObject::second>("second")
    .notify("valuesChanged")
    .property<&SharedNotifyObject::level>("level")
    .constant();

void SharedNotifyObject::valuesChanged() { orvEmit<&SharedNotifyObject::valuesChanged>(this); }

ORV_REFLECT(ObjectTaker)
    .slot<&ObjectTaker::takeCounter>("takeCounter", {"counter"})
    .slot<&ObjectTaker::takeMap>("takeMap", {"map"})
    .slot<&ObjectTaker::sum15>("sum15")
    .slot<&ObjectTaker::sum16>("sum16");

void ObjectTaker::takeCounter(TestCounter *counter)
{
    // The count tells a call that passed a null counter from no call at all, since lastCounter is
    // null in both cases.
    ++calls;
    lastCounter = counter;
}

void ObjectTaker::takeMap(const OrvVariantMap &map)
{
    ++calls;
    lastMap = map;
}

int ObjectTaker::sum15(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11,
                       int a12, int a13, int a14, int a15)
{
    ++calls;
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15;
}

int ObjectTaker::sum16(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11,
                       int a12, int a13, int a14, int a15, int a16)
{
    ++calls;
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16;
}

ChannelHarness::ChannelHarness() { channel.connectTo(&transport); }

// Members are destroyed in reverse order, the transport before the channel, so the two are parted
// here while both still exist.
ChannelHarness::~ChannelHarness() { channel.disconnectFrom(&transport); }

OrvMetaObjectPublisher &ChannelHarness::publisher() { return *OrvParlonPrivate::get(&channel)->publisher; }

OrvJsonValue ChannelHarness::invoke(const char *object, const char *method, const char *args)
{
    static int nextId = 1;
    const int id = nextId++;
    // Only `object` is quoted here; `method` and `args` go in as raw JSON, and nothing is escaped.
    // A method name must therefore bring its own quotes, while 5 is sent as a number.
    const std::string message = std::string(R"({"type":6,"id":)") + std::to_string(id) + R"(,"object":")" + object
                                + R"(","method":)" + method + R"(,"args":)" + args + "}";
    transport.deliver(message.c_str());
    const OrvJsonObject response = transport.lastResponse();
    // An answer left from an earlier call carries another id and counts as no response. Ids start
    // at 1, so the fallback -1 cannot match. The response must arrive during deliver(), as nothing
    // here waits for it.
    if (response.value("id").toInt(-1) != id)
        return OrvJsonValue(OrvJsonValue::Undefined);
    return response.value("data");
}

std::string compact(const OrvJsonValue &value)
{
    return OrvJsonDocument::serialize(value, OrvJsonDocument::Compact).toStdString();
}

std::string printed(const OrvObject *object) { return orvDebugForm(object); }
