// Object descriptions: what a client learns of an object, and the change
// tracking that the description sets up.
#include "channel/orvparlon.h"
#include "publisher/orvmetaobjectpublisher.h"
#include "publisher/orvparlonprotocol_p.h"
#include "publisher/orvpublishertableview_p.h"
#include "tests/support/describedobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace W = OrvParlonWarnings;

namespace {

// Checks the JSON description that the publisher makes of an object and the change tracking built
// from it. Some tests ask the publisher directly through the fixture, while others register an
// object, deliver an init message and read the response or the publisher's tables. Signals and
// methods share one index numbering that starts with the inherited members, and properties have
// their own, so adding or moving a member in a test class shifts the numbers expected here.
// Expected warnings are put together from the shared warning constants and compared with the
// captured log in full and in order.
std::string cannotNotifyWarning(const char *property, const char *className)
{
    // A longer text would be cut to 511 characters and the terminator, and the comparison with the
    // logged warning would then fail.
    char text[512];
    std::snprintf(text, sizeof text, W::propertyCannotNotify, property, className);
    return text;
}

// The index of the entry [name, index] in a "signals" or "methods" array; -1 when absent.
int indexListedAs(const OrvJsonArray &entries, const std::string &name)
{
    // The first match wins, so a duplicate goes unnoticed here;
    // NoNameOccursTwiceAndNoNotifySignalIsListed looks for those. An index that is not a number
    // also reads as -1, just like a missing entry.
    for (const OrvJsonValue &entry : entries) {
        if (entry.toArray().at(0).toString().toStdString() == name)
            return entry.toArray().at(1).toInt(-1);
    }
    return -1;
}

class DescriptionTest : public ::testing::Test
{
protected:
    // Goes straight to the publisher, with neither a registration nor an init message, so a test
    // can describe an object that the channel was never told about.
    OrvJsonObject describe(const OrvObject *object) { return harness.publisher().classInfoForObject(object, nullptr); }

    // Declared before the harness so that it is constructed first and destroyed last, and captures
    // during the harness's whole life.
    LogCapture log;
    ChannelHarness harness;
};

// The notify entry takes three forms. A signal named after its property plus "Changed" is
// shortened to [1, index], so countChanged at 4 gives [1,4]. Another name is written out, so
// textEdited at 8 gives ["textEdited",8]. A property without a notify signal gets an empty array.
TEST_F(DescriptionTest, NotifyEntryNamesTheSignalUnlessItIsPropertyNameChanged)
{
    TestObject object;
    const OrvJsonArray properties = describe(&object).value("properties").toArray();
    struct Case
    {
        int property;
        const char *name;
        const char *notify;
    } cases[] = {
        {0, "objectName", "[1,2]"},            // inherited, objectNameChanged
        {1, "count", "[1,4]"},                 // countChanged
        {2, "text", R"(["textEdited",8])"},    // another name
        {3, "x", R"(["xChangedChanged",12])"}, // starts and ends right, but too long
        {4, "constantValue", "[]"},
        {5, "writeOnly", "[]"},
        {6, "plain", "[]"},
        {7, "mode", "[1,21]"}, // named by signature in the declaration
        {8, "options", "[]"},
        {9, "bindableValue", "[]"},
    };
    // A property added to the test object needs a row here. The assertion ends the test before the
    // rows are matched with entries that may not exist.
    ASSERT_EQ(properties.size(), orvsizetype(std::size(cases)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An entry is [index, name, notify, value]; the value is left to
        // PropertyEntriesCarryTheCurrentValues.
        const OrvJsonArray entry = properties.at(c.property).toArray();
        ASSERT_EQ(entry.size(), 4);
        EXPECT_EQ(entry.at(0).toInt(-1), c.property);
        EXPECT_EQ(entry.at(1).toString().toStdString(), c.name);
        EXPECT_EQ(compact(entry.at(2)), c.notify);
    }
}

TEST_F(DescriptionTest, PropertyEntriesCarryTheCurrentValues)
{
    TestObject object;
    object.setObjectName("named");
    object.setCount(3);
    object.setText("abc");
    object.setMode(TestObject::Fast);
    // Enums and flags travel as plain integers: Fast becomes 1, and OptionA | OptionC is 1 | 4 =
    // 5.
    object.setOptions(TestObject::OptionA | TestObject::OptionC);
    object.setBindableValue(11);
    const OrvJsonArray properties = describe(&object).value("properties").toArray();
    // The position in this list is the property index. The write-only property at 5 has no value
    // to read and gives null, while x at 3 and plain at 6 were not set and show 0.
    const char *expected[] = {R"("named")", "3", R"("abc")", "0", "42", "null", "0", "1", "5", "11"};
    ASSERT_EQ(properties.size(), orvsizetype(std::size(expected)));
    for (orvsizetype i = 0; i < properties.size(); ++i) {
        SCOPED_TRACE(compact(properties.at(i)));
        EXPECT_EQ(compact(properties.at(i).toArray().at(3)), expected[i]);
    }
}

TEST_F(DescriptionTest, OnlyPropertiesThatCannotNotifyAreWarnedAbout)
{
    TestObject object;
    describe(&object);
    // constantValue (constant) and bindableValue (bindable) are spared; the
    // write-only, plain and flags properties have no way to report changes.
    const std::vector<std::string> expected = {cannotNotifyWarning("writeOnly", "TestObject"),
                                               cannotNotifyWarning("plain", "TestObject"),
                                               cannotNotifyWarning("options", "TestObject")};
    // Comparing whole vectors also fixes the order, which is that of the property indices 5, 6 and
    // 8, and the count of one warning for each.
    EXPECT_EQ(log.warnings(), expected);
    // Spelled out once in full, because the list above is formatted from the constant and would
    // silently follow a change to its wording.
    EXPECT_EQ(cannotNotifyWarning("plain", "TestObject"),
              "Property 'plain'' of object 'TestObject' has no notify signal, is not bindable and is not constant, "
              "value updates in HTML will be broken!");

    // The log accumulates, so without this the three warnings above would fail the check for the
    // counter.
    log.clear();
    TestCounter counter;
    describe(&counter);
    EXPECT_TRUE(log.warnings().empty());
}

// A listed member appears under its signature, and also under its plain name if nothing took that
// name earlier. Thus load(int) at 10 gives both "load" and "load(int)", while load() at 11 gives
// only "load()". A notify signal appears under neither form, since the property entry already
// carries its index.
TEST_F(DescriptionTest, MethodAndSignalEntriesFollowTheNamingRules)
{
    TestObject object;
    const OrvJsonObject description = describe(&object);
    const OrvJsonArray signalEntries = description.value("signals").toArray();
    const OrvJsonArray methodEntries = description.value("methods").toArray();
    struct Case
    {
        const char *why;
        bool inSignals;
        const char *name;
        int index; // -1: not listed
    } cases[] = {
        {"destroyed: plain name for the first form", true, "destroyed", 0},
        {"destroyed: signature of the first form", true, "destroyed(OrvObject*)", 0},
        {"destroyed: the second form by signature only", true, "destroyed()", 1},
        {"objectNameChanged is a notify signal", true, "objectNameChanged", -1},
        {"objectNameChanged is not listed by signature either", true, "objectNameChanged(OrvString)", -1},
        {"deleteLater is public", false, "deleteLater", 3},
        {"deleteLater by signature", false, "deleteLater()", 3},
        {"private reset takes the plain name and is not listed", false, "reset", -1},
        {"private reset is not listed by signature", false, "reset()", -1},
        {"public reset(int) only by signature", false, "reset(int)", 9},
        {"protected signal listed", true, "protectedSignal", 6},
        {"protected signal by signature", true, "protectedSignal()", 6},
        {"private signal listed", true, "privateSignal", 7},
        {"private signal by signature", true, "privateSignal()", 7},
        {"load: the plain name goes to the first overload", false, "load", 10},
        {"load(int) by signature", false, "load(int)", 10},
        {"load() by signature", false, "load()", 11},
        {"resize(double) by signature only", false, "resize(double)", 14},
        {"a plain method is listed", false, "setVariant", 18},
        {"notify signals of count, text, x and mode are absent", true, "countChanged", -1},
        {"textEdited is absent", true, "textEdited", -1},
        {"textEdited is absent by signature", true, "textEdited(OrvString)", -1},
        {"xChangedChanged is absent", true, "xChangedChanged", -1},
        {"modeChanged is absent by signature", true, "modeChanged(TestObject::Mode)", -1},
        {"a signal with an unregistered parameter is still listed", true, "unregisteredSignal(TestUnregistered)", 19},
        {"a flags parameter is named by its metatype", false, "setOptionsSlot(TestObject::Options)", 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // An expected -1 passes only if the name is absent from the list it would belong to; the
        // next check covers the other list.
        EXPECT_EQ(indexListedAs(c.inSignals ? signalEntries : methodEntries, c.name), c.index);
        // Signals never leak into "methods" and the other way round.
        EXPECT_EQ(indexListedAs(c.inSignals ? methodEntries : signalEntries, c.name), -1);
    }

    // The three load entries come in this order, one after the other.
    std::vector<std::string> loadEntries;
    // The prefix catches the plain name and both signatures, so an additional or misplaced entry
    // shows up as well.
    for (const OrvJsonValue &entry : methodEntries) {
        if (entry.toArray().at(0).toString().startsWith(OrvString("load")))
            loadEntries.push_back(compact(entry));
    }
    EXPECT_EQ(loadEntries, (std::vector<std::string>{R"(["load",10])", R"_(["load(int)",10])_", R"_(["load()",11])_"}));
}

TEST_F(DescriptionTest, NoNameOccursTwiceAndNoNotifySignalIsListed)
{
    // The derived class adds a property with its own notify signal at 25, so inherited and own
    // members are checked against each other.
    TestDerived object;
    const OrvJsonObject description = describe(&object);
    std::set<std::string> names;
    std::set<int> notifySignals;
    for (const OrvJsonValue &property : description.value("properties").toArray()) {
        // insert() reports false for a name already in the set. One set serves properties, signals
        // and methods, so a clash between two kinds fails as well as one within a kind.
        EXPECT_TRUE(names.insert(property.toArray().at(1).toString().toStdString()).second) << compact(property);
        const OrvJsonArray notify = property.toArray().at(2).toArray();
        // An empty array means no notify signal; reading an index from it would put -1 into the
        // set.
        if (!notify.isEmpty())
            notifySignals.insert(notify.at(1).toInt(-1));
    }
    // Must be complete before the loop below, which looks up each listed member in it.
    EXPECT_EQ(notifySignals, (std::set<int>{2, 4, 8, 12, 21, 25}));
    for (const char *member : {"signals", "methods"}) {
        for (const OrvJsonValue &entry : description.value(member).toArray()) {
            SCOPED_TRACE(compact(entry));
            EXPECT_EQ(entry.toArray().size(), 2);
            EXPECT_TRUE(names.insert(entry.toArray().at(0).toString().toStdString()).second);
            // Comparing indices rather than names catches a notify signal listed under its
            // signature too.
            EXPECT_EQ(notifySignals.count(entry.toArray().at(1).toInt(-1)), 0u);
        }
    }
}

TEST_F(DescriptionTest, SlotNamedLikeAPropertyIsListedBySignatureOnly)
{
    SharedNotifyObject object;
    const OrvJsonObject description = describe(&object);
    // The property "level" already holds the plain name, so the slot at 5 is left with its
    // signature, whereas deleteLater gets both forms.
    EXPECT_EQ(compact(description.value("methods")), R"_([["deleteLater",3],["deleteLater()",3],["level(int)",5]])_");
    EXPECT_EQ(compact(description.value("properties").toArray().at(3)), R"([3,"level",[],3])");
    // A constant property without notify signal is no cause for a warning.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(DescriptionTest, EnumsListEveryEnumeratorWithItsKeys)
{
    TestObject object;
    const OrvJsonObject description = describe(&object);
    // An enum without enumerators is still listed, as an empty object, and a flags type appears
    // under its own name with the value of each single flag.
    EXPECT_EQ(
        description.value("enums"),
        jsonValue(R"({"Mode":{"Slow":0,"Fast":1},"Nothing":{},"Options":{"OptionA":1,"OptionB":2,"OptionC":4}})"));

    TestCounter counter;
    // Without enums the key is left out altogether rather than sent as an empty object.
    EXPECT_FALSE(describe(&counter).contains("enums"));
}

TEST_F(DescriptionTest, PlainObjectShowsOrvObjectsOwnSurface)
{
    OrvObject object;
    // These indices are the base for the other tests: destroyed takes 0 and 1, objectNameChanged 2
    // and deleteLater 3, so a derived class's own members start at 4. Signal 2 shows up only in
    // the property's notify entry, and comparing the whole object also proves that no "enums" key
    // is present.
    EXPECT_EQ(describe(&object), jsonObject(R"_({
        "signals": [["destroyed",0],["destroyed(OrvObject*)",0],["destroyed()",1]],
        "methods": [["deleteLater",3],["deleteLater()",3]],
        "properties": [[0,"objectName",[1,2],""]]
    })_"));
}

TEST_F(DescriptionTest, NullObjectGivesEmptyDescriptionAndWarning)
{
    // A null object is tolerated: the result is an empty object, without even empty member arrays,
    // and one warning is logged.
    EXPECT_TRUE(describe(nullptr).isEmpty());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{W::nullObject});
}

// ---------------------------------------------------------------------------
// The init response of a realistic object, member by member

TEST_F(DescriptionTest, InitResponseDescribesInheritedAndOwnMembers)
{
    TestDerived derived;
    derived.setCount(5);
    derived.setText("hi");
    harness.channel.registerObject("derived", &derived);
    harness.transport.deliver(R"({"type":3,"id":"init"})");
    const OrvJsonObject response = harness.transport.lastResponse();
    // The response repeats the request's id unchanged, here a string where other tests send a
    // number.
    ASSERT_EQ(response.value("id").toString().toStdString(), "init");
    const OrvJsonObject data = response.value("data").toObject();
    // The data holds one entry for each registered object, keyed by the name given at
    // registration.
    ASSERT_EQ(data.size(), 1);
    const OrvJsonObject description = data.value("derived").toObject();

    // Inherited properties come first and keep their indices, so derivedValue follows the ten of
    // the base class at 10. Its signal derivedSignal does not fit the naming rule and is written
    // out.
    const char *properties[] = {
        R"([0,"objectName",[1,2],""])",
        R"([1,"count",[1,4],5])",
        R"([2,"text",["textEdited",8],"hi"])",
        R"([3,"x",["xChangedChanged",12],0])",
        R"([4,"constantValue",[],42])",
        R"([5,"writeOnly",[],null])",
        R"([6,"plain",[],0])",
        R"([7,"mode",[1,21],0])",
        R"([8,"options",[],0])",
        R"([9,"bindableValue",[],0])",
        R"([10,"derivedValue",["derivedSignal",25],7])",
    };
    const OrvJsonArray propertyEntries = description.value("properties").toArray();
    ASSERT_EQ(propertyEntries.size(), orvsizetype(std::size(properties)));
    for (orvsizetype i = 0; i < propertyEntries.size(); ++i)
        EXPECT_EQ(compact(propertyEntries.at(i)), properties[i]);

    // The notify signals 2, 4, 8, 12, 21 and 25 are left out of this list. Only destroyed() lacks
    // a plain entry, because the overload at 0 took that name.
    const char *signalEntries[] = {
        R"(["destroyed",0])",
        R"_(["destroyed(OrvObject*)",0])_",
        R"_(["destroyed()",1])_",
        R"(["protectedSignal",6])",
        R"_(["protectedSignal()",6])_",
        R"(["privateSignal",7])",
        R"_(["privateSignal()",7])_",
        R"(["unregisteredSignal",19])",
        R"_(["unregisteredSignal(TestUnregistered)",19])_",
        R"(["valuesChanged",22])",
        R"_(["valuesChanged(int,OrvString)",22])_",
    };
    const OrvJsonArray signalArray = description.value("signals").toArray();
    ASSERT_EQ(signalArray.size(), orvsizetype(std::size(signalEntries)));
    for (orvsizetype i = 0; i < signalArray.size(); ++i)
        EXPECT_EQ(compact(signalArray.at(i)), signalEntries[i]);

    // Three methods come by signature only: reset(int), load() and resize(double). In each case an
    // overload with a lower index holds the plain name, even where that overload, the private
    // reset, is itself not listed.
    const char *methodEntries[] = {
        R"(["deleteLater",3])",
        R"_(["deleteLater()",3])_",
        R"_(["reset(int)",9])_",
        R"(["load",10])",
        R"_(["load(int)",10])_",
        R"_(["load()",11])_",
        R"(["resize",13])",
        R"_(["resize(int)",13])_",
        R"_(["resize(double)",14])_",
        R"(["add",15])",
        R"_(["add(int,int)",15])_",
        R"(["echo",16])",
        R"_(["echo(OrvVariant)",16])_",
        R"(["touch",17])",
        R"_(["touch()",17])_",
        R"(["setVariant",18])",
        R"_(["setVariant(OrvVariant)",18])_",
        R"(["takeUnregistered",20])",
        R"_(["takeUnregistered(TestUnregistered)",20])_",
        R"(["setValues",23])",
        R"_(["setValues(int,OrvString)",23])_",
        R"(["setOptionsSlot",24])",
        R"_(["setOptionsSlot(TestObject::Options)",24])_",
        R"(["derivedSlot",26])",
        R"_(["derivedSlot(int)",26])_",
    };
    const OrvJsonArray methodArray = description.value("methods").toArray();
    ASSERT_EQ(methodArray.size(), orvsizetype(std::size(methodEntries)));
    for (orvsizetype i = 0; i < methodArray.size(); ++i)
        EXPECT_EQ(compact(methodArray.at(i)), methodEntries[i]);

    EXPECT_EQ(compact(description.value("enums")),
              compact(jsonValue(
                  R"({"Mode":{"Slow":0,"Fast":1},"Nothing":{},"Options":{"OptionA":1,"OptionB":2,"OptionC":4}})")));
    // The four are properties, signals, methods and enums; a further key in the description would
    // fail here.
    EXPECT_EQ(description.size(), 4);
}

// ---------------------------------------------------------------------------
// Change tracking

TEST_F(DescriptionTest, InitTracksNotifySignalsAndBindablesOfRegisteredObjects)
{
    TestObject object;
    harness.channel.registerObject("object", &object);
    harness.transport.deliver(R"({"type":3,"id":1})");
    OrvMetaObjectPublisher &publisher = harness.publisher();

    // Maps each notify signal to the set of properties it reports, so {4, {1}} says that signal 4
    // announces property 1. Properties without a notify signal do not occur.
    const auto expected = OrvHash<int, OrvSet<int>>{{2, {0}}, {4, {1}}, {8, {2}}, {12, {3}}, {21, {7}}};
    EXPECT_EQ(OrvPublisherTableView(publisher).notifySignalProperties(&object), expected);
    SignalHandler<OrvMetaObjectPublisher> &handler = publisher.signalHandlerFor(&object);
    for (const auto &[signal, properties] : expected) {
        SCOPED_TRACE(signal);
        EXPECT_TRUE(handler.isConnected(&object, signal));
    }
    EXPECT_TRUE(handler.isConnected(&object, OrvParlonInternal::destroyedSignalIndex));
    // Property 9 has no notify signal and is followed through its binding instead, so it is
    // missing from the table above.
    EXPECT_EQ(OrvPublisherTableView(publisher).observedBindables(&object), OrvList<int>{9});

    // Describing and tracking again adds no second connection or observer.
    publisher.initializePropertyUpdates(&object, publisher.classInfoForObject(&object, nullptr));
    // Reinitialising must leave the tables as they are, or a single change could be reported more
    // than once.
    EXPECT_EQ(OrvPublisherTableView(publisher).notifySignalProperties(&object), expected);
    EXPECT_EQ(OrvPublisherTableView(publisher).observedBindables(&object).size(), 1u);
}

TEST_F(DescriptionTest, PropertiesSharingANotifySignalAreConnectedOnce)
{
    SharedNotifyObject object;
    harness.channel.registerObject("shared", &object);
    harness.transport.deliver(R"({"type":3,"id":1})");
    OrvMetaObjectPublisher &publisher = harness.publisher();

    // Signal 4 announces both property 1 and property 2, so one connection has to serve the two.
    EXPECT_EQ(OrvPublisherTableView(publisher).notifySignalProperties(&object),
              (OrvHash<int, OrvSet<int>>{{2, {0}}, {4, {1, 2}}}));
    SignalHandler<OrvMetaObjectPublisher> &handler = publisher.signalHandlerFor(&object);
    // isConnected() also sees the publisher's own connection, while connectionCount() below counts
    // only client requests. That is why it can be true with a count of 0.
    EXPECT_TRUE(handler.isConnected(&object, 4));
    // The publisher's own connection is no client request.
    EXPECT_EQ(handler.connectionCount(&object, 4), 0);
    // One client request on top, and its withdrawal, leave the publisher's connection alone.
    harness.transport.deliver(R"({"type":7,"object":"shared","signal":4})");
    // Type 7 adds a client's request and type 8 withdraws it. The count goes from 0 to 1 and back,
    // but the connection must survive, or property updates would stop when a client loses interest
    // in the signal.
    EXPECT_EQ(handler.connectionCount(&object, 4), 1);
    harness.transport.deliver(R"({"type":8,"object":"shared","signal":4})");
    EXPECT_TRUE(handler.isConnected(&object, 4));

    // The one emission reaches the pending updates for both properties.
    object.valuesChanged();
    // The pending entry is asserted first because the indices mean something only if it exists.
    ASSERT_TRUE(OrvPublisherTableView(publisher).hasPendingUpdate(&object));
    EXPECT_EQ(OrvPublisherTableView(publisher).pendingPropertyIndices(&object), (OrvSet<int>{1, 2}));
}

TEST_F(DescriptionTest, MalformedPropertyEntryIsSkippedWithWarning)
{
    TestObject object;
    OrvMetaObjectPublisher &publisher = harness.publisher();
    // Bad and good entries alternate to show that a bad one does not stop the loop. [3] is too
    // short and "junk" is no array, so both are warned about, whereas the two elements of
    // [2,"text"] suffice to pass without a warning.
    const OrvJsonObject description = jsonObject(R"({"properties": [[3], [1,"count",[1,4],0], "junk", [2,"text"]]})");
    publisher.initializePropertyUpdates(&object, description);

    const std::vector<std::string> expected = {
        std::string(W::invalidPropertyInfo) + " " + orvDebugForm(jsonValue("[3]")),
        std::string(W::invalidPropertyInfo) + " " + orvDebugForm(jsonValue(R"("junk")")),
    };
    EXPECT_EQ(log.warnings(), expected);
    // Fixes the wording itself, since the expected list is built from the constant and the debug
    // helper.
    EXPECT_EQ(expected[0], "Invalid property info encountered: OrvJsonValue(array, [3])");
    // The good entries are tracked; [2,"text"] has no notify entry and text is not bindable.
    EXPECT_EQ(OrvPublisherTableView(publisher).notifySignalProperties(&object), (OrvHash<int, OrvSet<int>>{{4, {1}}}));
    // The destroyed signal is connected even when entries were rejected, so the publisher still
    // learns of the object's end.
    EXPECT_TRUE(publisher.signalHandlerFor(&object).isConnected(&object, OrvParlonInternal::destroyedSignalIndex));
}

TEST_F(DescriptionTest, DescriptionWithoutPropertiesStillWatchesDestruction)
{
    TestCounter counter;
    OrvMetaObjectPublisher &publisher = harness.publisher();
    // Covers a missing key and a value of the wrong type; both count as having no properties and
    // neither is warned about.
    for (const char *json : {R"({})", R"({"properties": 5})"}) {
        SCOPED_TRACE(json);
        publisher.initializePropertyUpdates(&counter, jsonObject(json));
        // Tracked refers to property changes only, so an object can be untracked and still have
        // its destroyed signal connected.
        EXPECT_FALSE(OrvPublisherTableView(publisher).isTracked(&counter));
        EXPECT_TRUE(
            publisher.signalHandlerFor(&counter).isConnected(&counter, OrvParlonInternal::destroyedSignalIndex));
    }
    EXPECT_TRUE(log.warnings().empty());
}

} // namespace
