// Result wrapping of plain values: the JSON a client receives for a host
// value, and the exact reference form of a registered object.
#include "platform/values/orvjsvalue.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passes host values to the publisher's wrapResult and compares the outcome as compact JSON text.
// The harness supplies the channel, the publisher and one transport, and the fixture registers a
// single object, so that a value holding its pointer has a known id to refer to. The log is
// captured as well, because a plain conversion is expected to give no warning.
class WrappingTest : public ::testing::Test
{
protected:
    WrappingTest() { harness.channel.registerObject("object", &object); }

    std::string wrap(const OrvVariant &value)
    {
        // Wraps for the harness's transport and with no owner named. Tests that need no transport,
        // or an owner, call wrapResult themselves.
        return compact(harness.publisher().wrapResult(value, &harness.transport, OrvString()));
    }

    LogCapture log;
    ChannelHarness harness;
    TestObject object;
};

TEST_F(WrappingTest, PlainValuesBecomeTheirJsonForm)
{
    // The array is filled by index, so that the "script array" case has a number and a string to
    // convert, each to its own JSON type.
    OrvJSValue scriptArray = OrvJSValue::newArray();
    scriptArray.setProperty(0, OrvJSValue(1));
    scriptArray.setProperty(1, OrvJSValue("two"));
    // Enumerations and flags become their number: OptionA and OptionC together give 5, and no
    // flags give 0 rather than null. Empty text, lists and maps also keep their kind, whereas an
    // invalid variant and a null pointer become null. Values that are JSON already must come
    // through unchanged.
    struct Case
    {
        const char *what;
        OrvVariant value;
        const char *json;
    } cases[] = {
        {"enumeration", OrvVariant::fromValue(TestObject::Fast), "1"},
        {"flags", OrvVariant::fromValue(TestObject::Options(TestObject::OptionA | TestObject::OptionC)), "5"},
        {"empty flags", OrvVariant::fromValue(TestObject::Options()), "0"},
        {"string", OrvVariant(OrvString("abc")), R"("abc")"},
        {"empty string", OrvVariant(OrvString()), R"("")"},
        {"byte array", OrvVariant(OrvByteArray("xyz")), R"("xyz")"},
        {"empty list", OrvVariant(OrvVariantList()), "[]"},
        {"empty map", OrvVariant(OrvVariantMap()), "{}"},
        {"list", OrvVariant(OrvVariantList{OrvVariant(1), OrvVariant("a"), OrvVariant(true)}), R"([1,"a",true])"},
        {"map", OrvVariant(OrvVariantMap{{"k", OrvVariant(2.5)}, {"l", OrvVariant(OrvVariantList{})}}),
         R"({"k":2.5,"l":[]})"},
        {"int", OrvVariant(7), "7"},
        {"double", OrvVariant(2.5), "2.5"},
        {"bool", OrvVariant(false), "false"},
        {"invalid variant", OrvVariant(), "null"},
        {"nullptr", OrvVariant::fromValue(nullptr), "null"},
        {"JSON null, the result of a failed call", OrvVariant(OrvJsonValue(OrvJsonValue::Null)), "null"},
        {"JSON number", OrvVariant(OrvJsonValue(5)), "5"},
        {"JSON string", OrvVariant(OrvJsonValue("s")), R"("s")"},
        {"JSON bool", OrvVariant(OrvJsonValue(true)), "true"},
        {"JSON array", OrvVariant(jsonValue(R"([1,{"a":null}])")), R"([1,{"a":null}])"},
        {"JSON object", OrvVariant(jsonObject(R"({"a":[1]})")), R"({"a":[1]})"},
        {"JSON array type", OrvVariant(jsonValue("[true]").toArray()), "[true]"},
        {"script string", OrvVariant::fromValue(OrvJSValue("js")), R"("js")"},
        {"script array", OrvVariant::fromValue(scriptArray), R"([1,"two"])"},
        {"script null", OrvVariant::fromValue(OrvJSValue(OrvJSValue::NullValue)), "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison is by text, so it tells 5 from "5" and [] from null, and it also fixes
        // the spacing and the order of members.
        EXPECT_EQ(wrap(c.value), c.json);
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(WrappingTest, RegisteredObjectIsReferencedByItsIdAlone)
{
    const char *reference = R"({"__OrvObject*__":true,"id":"object"})";
    // A variant made from this pointer has the type TestObject* and not OrvObject*. Both types
    // must be recognised as the same object and lead to the same id.
    TestObject *typed = &object;
    struct Case
    {
        const char *what;
        OrvVariant value;
        // Inside a list or map the reference keeps exactly the form it has alone, so containers
        // have to wrap their elements one by one.
        std::string json;
    } cases[] = {
        {"as OrvObject*", OrvVariant::fromValue(static_cast<OrvObject *>(&object)), reference},
        {"as TestObject*", OrvVariant::fromValue(typed), reference},
        {"in a list", OrvVariant(OrvVariantList{OrvVariant::fromValue(typed)}), std::string("[") + reference + "]"},
        {"in a map", OrvVariant(OrvVariantMap{{"o", OrvVariant::fromValue(typed)}}),
         std::string(R"({"o":)") + reference + "}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string json = wrap(c.value);
        EXPECT_EQ(json, c.json);
    }
    // Exactly these two members: no "data" for a registered object.
    EXPECT_EQ(harness.publisher().wrapResult(OrvVariant::fromValue(typed), nullptr, OrvString()).toObject().size(), 2);
    // Even after several references to it, the registered object has no wrapped record; its
    // registration already gives it an id.
    EXPECT_TRUE(OrvPublisherTableView(harness.publisher()).wrappedIds().empty());
}

TEST_F(WrappingTest, NullObjectPointerIsNullAndPublishesNothing)
{
    OrvMetaObjectPublisher &publisher = harness.publisher();
    // The registered object already has an id, so the count doesn't start at zero. Comparing with
    // the earlier number shows that the null pointers added nothing.
    const size_t knownIds = OrvPublisherTableView(publisher).objectsWithIds();
    // The null pointer comes once with the base type and once with a derived type, since the
    // variant's type says "object" in both cases although there is none to publish.
    for (const OrvVariant &value : {OrvVariant::fromValue(static_cast<OrvObject *>(nullptr)),
                                    OrvVariant::fromValue(static_cast<TestCounter *>(nullptr))}) {
        SCOPED_TRACE(value.typeName());
        EXPECT_EQ(wrap(value), "null");
        // Without a transport and with an owner, a real object would be recorded for clients. A
        // null pointer must be answered before any of that begins.
        EXPECT_EQ(compact(publisher.wrapResult(value, nullptr, OrvString("object"))), "null");
    }
    EXPECT_EQ(OrvPublisherTableView(publisher).objectsWithIds(), knownIds);
    EXPECT_TRUE(OrvPublisherTableView(publisher).wrappedIds().empty());
    EXPECT_TRUE(OrvPublisherTableView(publisher).wrappedIdsByTransport().empty());
}

// Numbers and text have a short way to their JSON form; a conversion that
// the host registers for such a type still decides, as it does for any
// other type. The types are ones no other test converts: the registry is
// process-wide and keeps what it is given.
TEST_F(WrappingTest, ConversionsRegisteredForNumbersAndTextAreHonoured)
{
    const signed char small = 5;
    const unsigned char letter = 'a';
    const unsigned short count = 9;
    // These three show the built-in form and must run before the registrations below, which stay
    // in force for the process. The letter 'a' comes out as the number 97, not as text.
    EXPECT_EQ(wrap(OrvVariant(OrvMetaType(int(OrvMetaType::SChar)), &small)), "5");
    EXPECT_EQ(wrap(OrvVariant(OrvMetaType(int(OrvMetaType::UChar)), &letter)), "97");
    EXPECT_EQ(wrap(OrvVariant(OrvMetaType(int(OrvMetaType::UShort)), &count)), "9");

    // The converter writes its result through the second pointer and returns true to report
    // success. The added word makes its output differ from the built-in "5", so the test can tell
    // which way was taken.
    OrvMetaType::registerConverterFunction(OrvMetaType::SChar, OrvMetaType::JsonValue, [](const void *from, void *to) {
        *static_cast<OrvJsonValue *>(to) = OrvJsonValue("small "
                                                        + std::to_string(*static_cast<const signed char *>(from)));
        return true;
    });
    TestObject *const target = &object;
    OrvMetaType::registerConverterFunction(OrvMetaType::UChar, OrvMetaType::ObjectStar,
                                           [target](const void *, void *to) {
                                               *static_cast<OrvObject **>(to) = target;
                                               return true;
                                           });
    // The value becomes the length of the list, so 9 gives nine zeros. The list then still has to
    // be wrapped element by element to become a JSON array.
    OrvMetaType::registerConverterFunction(OrvMetaType::UShort, OrvMetaType::VariantList,
                                           [](const void *from, void *to) {
                                               *static_cast<OrvVariantList *>(to) = OrvVariantList(
                                                   *static_cast<const unsigned short *>(from), OrvVariant(0));
                                               return true;
                                           });
    EXPECT_EQ(wrap(OrvVariant(OrvMetaType(int(OrvMetaType::SChar)), &small)), R"("small 5")");
    // The letter's value plays no part now: the converter yields the registered object, so the
    // result is that object's reference and not a number.
    EXPECT_EQ(wrap(OrvVariant(OrvMetaType(int(OrvMetaType::UChar)), &letter)),
              R"({"__OrvObject*__":true,"id":"object"})");
    EXPECT_EQ(wrap(OrvVariant(OrvMetaType(int(OrvMetaType::UShort)), &count)), "[0,0,0,0,0,0,0,0,0]");
    EXPECT_TRUE(log.warnings().empty());
}

// Goes through a real request instead of wrap(), because the point is how a failed call's result
// looks in the response. The method 7.5 is neither a name nor a whole index, so no method can be
// called.
TEST_F(WrappingTest, FailedCallIsAnsweredWithNull)
{
    // The null result travels through the response as JSON null, not as an empty list.
    harness.transport.deliver(R"({"type":6,"id":1,"object":"object","method":7.5,"args":[]})");
    // The failed call is still answered under its own id, so a client waiting for response 1 gets
    // null and isn't left waiting.
    EXPECT_EQ(harness.transport.lastResponse(), jsonObject(R"({"type":10,"id":1,"data":null})"));
}

} // namespace
