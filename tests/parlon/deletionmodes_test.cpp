// Which objects a client may delete (deleteLater on a proxy), under each of
// the channel's deletion settings.
#include "channel/orvparlon.h"
#include "channel/orvparlon_p.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/describedobjects.h"
#include "tests/support/hostobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using OrvParlonProtocol::keys;

// Each row of the table gets a fresh source, client and channel, and the client's init message
// comes before any delete request. The row's kind then decides how the test finds an id and its
// C++ object: the registered source itself, the result of invoking a factory method, or a property
// value in the init response. Finally the client invokes deleteLater on that id. A weak pointer
// shows whether the object went, and the captured log shows whether the channel refused.
TEST(DeletionModeTest, ClientDeletesOnlyWhatTheSettingAllows)
{
    enum Kind { Parentless, Child, Member, Registered };
    // Indexed by Kind, so the texts must stay in the order of the enumerators.
    const char *const kindNames[] = {"a wrapped object without parent", "a wrapped child of a factory",
                                     "a wrapped member object", "a registered object"};
    struct Case
    {
        OrvParlon::ClientDeletion setting;
        const char *settingName;
        Kind kind;
        bool deleted;
    } cases[] = {
        {OrvParlon::DeleteAnyWrapped, "any wrapped", Parentless, true},
        {OrvParlon::DeleteAnyWrapped, "any wrapped", Child, true},
        // A member under this setting would be deleted on its own: the reason to restrict.
        {OrvParlon::DeleteAnyWrapped, "any wrapped", Registered, false},
        {OrvParlon::DeleteParentlessWrapped, "parentless wrapped", Parentless, true},
        {OrvParlon::DeleteParentlessWrapped, "parentless wrapped", Child, false},
        {OrvParlon::DeleteParentlessWrapped, "parentless wrapped", Member, false},
        {OrvParlon::DeleteParentlessWrapped, "parentless wrapped", Registered, false},
        {OrvParlon::DeleteNone, "none", Parentless, false},
        {OrvParlon::DeleteNone, "none", Child, false},
        {OrvParlon::DeleteNone, "none", Member, false},
        {OrvParlon::DeleteNone, "none", Registered, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settingName) + ", " + kindNames[c.kind]);
        // Locals die in reverse order, so the channel goes before the transport and the source it
        // refers to, and the log outlives them all.
        LogCapture log;
        NodeSource source;
        RecordingTransport client;
        OrvParlon channel;
        EXPECT_EQ(channel.clientDeletion(), OrvParlon::DeleteAnyWrapped) << "the default";
        channel.setClientDeletion(c.setting);
        EXPECT_EQ(channel.clientDeletion(), c.setting);
        channel.registerObject("source", &source);
        channel.connectTo(&client);
        client.deliver(R"({"type":3,"id":1})");
        // Drops whatever the init caused to be logged, because the last check compares the
        // complete list of warnings.
        log.clear();

        OrvMetaObjectPublisher &publisher = *OrvParlonPrivate::get(&channel)->publisher;
        OrvString id = "source";
        OrvObject *target = &source;
        if (c.kind == Parentless || c.kind == Child) {
            client.deliver(c.kind == Parentless ? R"({"type":6,"id":2,"object":"source","method":"orphan","args":[]})"
                                                : R"({"type":6,"id":2,"object":"source","method":"child","args":[]})");
            // The factory's result arrives as an object carrying an id, which the publisher's
            // table maps back to the C++ pointer.
            id = client.lastResponse().value(keys.data).toObject().value(keys.id).toString();
            target = OrvPublisherTableView(publisher).wrappedObject(id);
        } else if (c.kind == Member) {
            // Met by the client as the value of the source's property 1.
            const OrvJsonObject description =
                client.messages().front().value(keys.data).toObject().value("source").toObject();
            // A property entry is [index, name, notify, value], so at(1) picks the property and
            // at(3) its wrapped value.
            id =
                description.value(keys.properties).toArray().at(1).toArray().at(3).toObject().value(keys.id).toString();
            target = source.member();
            EXPECT_EQ(OrvPublisherTableView(publisher).wrappedObject(id), target);
        }
        const OrvPointer<OrvObject> watched(target);
        // Printed before the request, while the target surely exists; afterwards the pointer may
        // dangle.
        const std::string refusal = "Not deleting non-wrapped object " + printed(target);

        client.deliver(
            ("{\"type\":6,\"id\":9,\"object\":\"" + id.toStdString() + "\",\"method\":\"deleteLater\",\"args\":[]}")
                .c_str());
        // The response is the same for a refused and a granted deletion, so only the pointer and
        // the log tell them apart.
        EXPECT_EQ(client.lastResponse(), jsonObject(R"({"type":10,"id":9,"data":null})"));
        // Lets a deferred deletion run before the pointer is checked.
        orvProcessEventsFor(std::chrono::milliseconds(0));
        EXPECT_EQ(watched.isNull(), c.deleted);
        EXPECT_EQ(log.warnings(), c.deleted ? std::vector<std::string>{} : std::vector<std::string>{refusal});
    }
}

} // namespace
