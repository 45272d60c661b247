// The exact text of the answers a client receives, byte for byte: an init
// of objects of several classes (inherited members, enums, flags, notify
// signals, a wrapped object as a property value) and the answers to calls
// of every kind of result. The faster paths of descriptions, invocation and
// wrapping must give these texts unchanged. Generated ids are replaced by
// {uuid1}, {uuid2}, ... in order of their first appearance.
#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/describedobjects.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

namespace {

// The compact text of a message with every generated id numbered.
std::string wireText(const OrvJsonObject &message, std::map<std::string, int> &uuids)
{
    // Compact mode writes no spaces or line breaks between tokens, so the expected texts can be
    // compared as they are.
    const std::string text = OrvJsonDocument(message).toJson(OrvJsonDocument::Compact).toStdString();
    // Static, so the pattern is compiled once and not for each message. The braces belong to the
    // match and are replaced with the id.
    static const std::regex uuid(R"(\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\})");
    std::string out;
    // Marks how far the text has been copied; each round copies the stretch before the id and
    // moves the mark behind it.
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        // emplace() leaves a known id alone and returns its entry; a new one gets the size before
        // insertion plus one. With an empty map, ids A, B, A become {uuid1}, {uuid2}, {uuid1}.
        const auto [entry, added] = uuids.emplace(it->str(), int(uuids.size()) + 1);
        out += "{uuid" + std::to_string(entry->second) + "}";
        last = (*it)[0].second;
    }
    // Copies what follows the last id, or the whole text when there was none.
    out.append(last, text.cend());
    return out;
}

// Registers objects whose values are fixed before any request, since the expected texts contain
// them. Each test gets a fresh fixture, so its ids are numbered from 1 again.
struct WireTextTest : ::testing::Test
{
    WireTextTest()
    {
        // These values reappear in the init answer as count 5, text "hi" and the objectName of
        // derived; object keeps count 0 and an empty text.
        derived.setCount(5);
        derived.setText("hi");
        derived.setObjectName("the derived one");
        object.setMode(TestObject::Fast);
        // OptionA is 1 and OptionC is 4, so the property is sent as their combination 5.
        object.setOptions(TestObject::OptionA | TestObject::OptionC);
        counter.setCount(3);
        // The order of registration does not show in the answer, which lists the ids sorted:
        // counter, derived, factory, object, plain, shared.
        harness.channel.registerObject("derived", &derived);
        harness.channel.registerObject("object", &object);
        harness.channel.registerObject("counter", &counter);
        harness.channel.registerObject("shared", &shared);
        harness.channel.registerObject("factory", &factory);
        harness.channel.registerObject("plain", &plain);
    }

    LogCapture log;
    // Declared before the objects, so they are destroyed first, while the channel they are
    // registered with still exists.
    ChannelHarness harness;
    TestDerived derived;
    TestObject object;
    TestCounter counter;
    SharedNotifyObject shared;
    WrapFactory factory;
    // A bare OrvObject shows what the other classes inherit: deleteLater, objectName and the two
    // destroyed signals.
    OrvObject plain;
    // Kept across the messages of one test, so an object has the same number in the init answer
    // and in later answers.
    std::map<std::string, int> uuids;
};

TEST_F(WireTextTest, InitAnswer)
{
    harness.transport.deliver(R"({"type":3,"id":0})");
    // Checked before lastMessage() is read; the init must be answered by the time deliver()
    // returns, with a single message.
    ASSERT_EQ(harness.transport.messageCount(), 1u);
    // The literals need the _ delimiter because the text itself contains )" in names such as
    // "deleteLater()", which would end a plain raw string. The kept node is described in full, but
    // its self property is only a reference with the same id, which keeps the description finite.
    // Keys are sorted, so data precedes id and that inner reference is where {uuid1} first
    // appears.
    EXPECT_EQ(wireText(harness.transport.lastMessage(), uuids),
              R"_({"data":{"counter":{"methods":[["deleteLater",3],["deleteLater()",3],["reset",5],["reset()",5],)_"
              R"_(["increment",6],["increment()",6]],"properties":[[0,"objectName",[1,2],""],[1,"count",[1,4],3]],)_"
              R"_("signals":[["destroyed",0],["destroyed(OrvObject*)",0],["destroyed()",1]]},)_"
              R"_("derived":{"enums":{"Mode":{"Fast":1,"Slow":0},"Nothing":{},"Options":{"OptionA":1,"OptionB":2,)_"
              R"_("OptionC":4}},"methods":[["deleteLater",3],["deleteLater()",3],["reset(int)",9],["load",10],)_"
              R"_(["load(int)",10],["load()",11],["resize",13],["resize(int)",13],["resize(double)",14],["add",15],)_"
              R"_(["add(int,int)",15],["echo",16],["echo(OrvVariant)",16],["touch",17],["touch()",17],["setVariant",)_"
              R"_(18],["setVariant(OrvVariant)",18],["takeUnregistered",20],["takeUnregistered(TestUnregistered)",)_"
              R"_(20],["setValues",23],["setValues(int,OrvString)",23],["setOptionsSlot",24],)_"
              R"_(["setOptionsSlot(TestObject::Options)",24],["derivedSlot",26],["derivedSlot(int)",26]],)_"
              R"_("properties":[[0,"objectName",[1,2],"the derived one"],[1,"count",[1,4],5],[2,"text",)_"
              R"_(["textEdited",8],"hi"],[3,"x",["xChangedChanged",12],0],[4,"constantValue",[],42],[5,"writeOnly",)_"
              R"_([],null],[6,"plain",[],0],[7,"mode",[1,21],0],[8,"options",[],0],[9,"bindableValue",[],0],[10,)_"
              R"_("derivedValue",["derivedSignal",25],7]],"signals":[["destroyed",0],["destroyed(OrvObject*)",0],)_"
              R"_(["destroyed()",1],["protectedSignal",6],["protectedSignal()",6],["privateSignal",7],)_"
              R"_(["privateSignal()",7],["unregisteredSignal",19],["unregisteredSignal(TestUnregistered)",19],)_"
              R"_(["valuesChanged",22],["valuesChanged(int,OrvString)",22]]},"factory":{"methods":[["deleteLater",)_"
              R"_(3],["deleteLater()",3],["createNode",5],["createNode()",5],["keptNode",6],["keptNode()",6]],)_"
              R"_("properties":[[0,"objectName",[1,2],""],[1,"kept",[],{"__OrvObject*__":true,)_"
              R"_("data":{"methods":[["deleteLater",3],["deleteLater()",3],["ping",7],["ping()",7],["makeChild",8],)_"
              R"_(["makeChild()",8]],"properties":[[0,"objectName",[1,2],""],[1,"self",[],{"__OrvObject*__":true,)_"
              R"_("id":"{uuid1}"}],[2,"value",[1,6],0]],"signals":[["destroyed",0],["destroyed(OrvObject*)",0],)_"
              R"_(["destroyed()",1],["pinged",4],["pinged()",4],["carried",5],["carried(WrapNode*)",5]]},)_"
              R"_("id":"{uuid1}"}]],"signals":[["destroyed",0],["destroyed(OrvObject*)",0],["destroyed()",1],)_"
              R"_(["nodeSent",4],["nodeSent(WrapNode*)",4],["valueSent",7],["valueSent(OrvVariant)",7]]},)_"
              R"_("object":{"enums":{"Mode":{"Fast":1,"Slow":0},"Nothing":{},"Options":{"OptionA":1,"OptionB":2,)_"
              R"_("OptionC":4}},"methods":[["deleteLater",3],["deleteLater()",3],["reset(int)",9],["load",10],)_"
              R"_(["load(int)",10],["load()",11],["resize",13],["resize(int)",13],["resize(double)",14],["add",15],)_"
              R"_(["add(int,int)",15],["echo",16],["echo(OrvVariant)",16],["touch",17],["touch()",17],["setVariant",)_"
              R"_(18],["setVariant(OrvVariant)",18],["takeUnregistered",20],["takeUnregistered(TestUnregistered)",)_"
              R"_(20],["setValues",23],["setValues(int,OrvString)",23],["setOptionsSlot",24],)_"
              R"_(["setOptionsSlot(TestObject::Options)",24]],"properties":[[0,"objectName",[1,2],""],[1,"count",[1,)_"
              R"_(4],0],[2,"text",["textEdited",8],""],[3,"x",["xChangedChanged",12],0],[4,"constantValue",[],42],)_"
              R"_([5,"writeOnly",[],null],[6,"plain",[],0],[7,"mode",[1,21],1],[8,"options",[],5],[9,)_"
              R"_("bindableValue",[],0]],"signals":[["destroyed",0],["destroyed(OrvObject*)",0],["destroyed()",1],)_"
              R"_(["protectedSignal",6],["protectedSignal()",6],["privateSignal",7],["privateSignal()",7],)_"
              R"_(["unregisteredSignal",19],["unregisteredSignal(TestUnregistered)",19],["valuesChanged",22],)_"
              R"_(["valuesChanged(int,OrvString)",22]]},"plain":{"methods":[["deleteLater",3],["deleteLater()",3]],)_"
              R"_("properties":[[0,"objectName",[1,2],""]],"signals":[["destroyed",0],["destroyed(OrvObject*)",0],)_"
              R"_(["destroyed()",1]]},"shared":{"methods":[["deleteLater",3],["deleteLater()",3],["level(int)",5]],)_"
              R"_("properties":[[0,"objectName",[1,2],""],[1,"first",["valuesChanged",4],1],[2,"second",)_"
              R"_(["valuesChanged",4],2],[3,"level",[],3]],"signals":[["destroyed",0],["destroyed(OrvObject*)",0],)_"
              R"_(["destroyed()",1]]}},"id":0,"type":10})_");
}

TEST_F(WireTextTest, InvokeAnswers)
{
    harness.transport.deliver(R"({"type":3,"id":0})");
    // Called for its effect on the map alone. Without it createNode, which comes first below,
    // would be numbered {uuid1} and the kept node {uuid2}.
    wireText(harness.transport.lastMessage(), uuids); // the kept node's id is {uuid1}
    struct Case
    {
        // The id may be a number, a string or an object and comes back as sent: 1, "two" or
        // {"k":[1,null]}. A method is named or given by its index, 15 being add in the
        // description.
        const char *request;
        // A call that fails, such as nosuch or index -1, is answered like one without a result:
        // data is null.
        const char *answer;
    };
    // The texts pin the number and string rules: 2.0 and "2" are taken as int 2, the sum
    // 2147483647 + 1 wraps to -2147483648, -0 comes back as 0, and 9007199254740993, which is 2^53
    // + 1, is rounded to the double ending in 992. Escapes come back as UTF-8 except control
    // characters and quotes, and object keys are sorted, the empty one first.
    const Case cases[] = {
        {R"({"type":6,"id":1,"object":"object","method":"add","args":[2,3]})", R"_({"data":5,"id":1,"type":10})_"},
        {R"({"type":6,"id":"two","object":"object","method":15,"args":[2.0,-3]})",
         R"_({"data":-1,"id":"two","type":10})_"},
        {R"({"type":6,"id":{"k":[1,null]},"object":"derived","method":"add","args":[2147483647,1]})",
         R"_({"data":-2147483648,"id":{"k":[1,null]},"type":10})_"},
        {R"({"type":6,"id":4,"object":"object","method":"echo","args":["text \"quoted\" \u00e9\n\u0001\ud83d\ude00"]})",
         R"_({"data":"text \"quoted\" é\n\u0001😀","id":4,"type":10})_"},
        {R"({"type":6,"id":5,"object":"object","method":"echo","args":[true]})", R"_({"data":true,"id":5,"type":10})_"},
        {R"({"type":6,"id":6,"object":"object","method":"echo","args":[[1,-0,1e300,0.1,9007199254740993,-1.5e-7,null,"x",[],{}]]})",
         R"_({"data":[1,0,1e+300,0.1,9007199254740992,-1.5e-7,null,"x",[],{}],"id":6,"type":10})_"},
        {R"({"type":6,"id":7,"object":"object","method":"echo","args":[{"b":{"c":[false]},"a":"x","":1,"aa":2}]})",
         R"_({"data":{"":1,"a":"x","aa":2,"b":{"c":[false]}},"id":7,"type":10})_"},
        {R"({"type":6,"id":8,"object":"object","method":"echo","args":[{"__OrvObject*__":true,"id":"counter"}]})",
         R"_({"data":{"__OrvObject*__":true,"id":"counter"},"id":8,"type":10})_"},
        {R"({"type":6,"id":9,"object":"object","method":"echo","args":[null]})", R"_({"data":null,"id":9,"type":10})_"},
        {R"({"type":6,"id":10,"object":"object","method":"echo","args":[]})", R"_({"data":null,"id":10,"type":10})_"},
        {R"({"type":6,"id":11,"object":"object","method":"resize","args":[2]})",
         R"_({"data":null,"id":11,"type":10})_"},
        {R"({"type":6,"id":12,"object":"object","method":"resize","args":[true]})",
         R"_({"data":null,"id":12,"type":10})_"},
        {R"({"type":6,"id":13,"object":"object","method":"nosuch","args":[]})", R"_({"data":null,"id":13,"type":10})_"},
        {R"({"type":6,"id":14,"object":"object","method":-1,"args":[]})", R"_({"data":null,"id":14,"type":10})_"},
        {R"({"type":6,"id":15,"object":"object","method":"add","args":["2",3]})", R"_({"data":5,"id":15,"type":10})_"},
        {R"({"type":6,"id":16,"object":"object","method":"deleteLater","args":[]})",
         R"_({"data":null,"id":16,"type":10})_"},
        {R"({"type":6,"id":17,"object":"factory","method":"createNode","args":[]})",
         R"_({"data":{"__OrvObject*__":true,"data":{"methods":[["deleteLater",3],["deleteLater()",3],["ping",7],)_"
         R"_(["ping()",7],["makeChild",8],["makeChild()",8]],"properties":[[0,"objectName",[1,2],""],[1,"self",[],)_"
         R"_({"__OrvObject*__":true,"id":"{uuid2}"}],[2,"value",[1,6],0]],"signals":[["destroyed",0],)_"
         R"_(["destroyed(OrvObject*)",0],["destroyed()",1],["pinged",4],["pinged()",4],["carried",5],)_"
         R"_(["carried(WrapNode*)",5]]},"id":"{uuid2}"},"id":17,"type":10})_"},
        {R"({"type":6,"id":18,"object":"factory","method":"keptNode","args":[]})",
         R"_({"data":{"__OrvObject*__":true,"data":{"methods":[["deleteLater",3],["deleteLater()",3],["ping",7],)_"
         R"_(["ping()",7],["makeChild",8],["makeChild()",8]],"properties":[[0,"objectName",[1,2],""],[1,"self",[],)_"
         R"_({"__OrvObject*__":true,"id":"{uuid1}"}],[2,"value",[1,6],0]],"signals":[["destroyed",0],)_"
         R"_(["destroyed(OrvObject*)",0],["destroyed()",1],["pinged",4],["pinged()",4],["carried",5],)_"
         R"_(["carried(WrapNode*)",5]]},"id":"{uuid1}"},"id":18,"type":10})_"},
        {R"({"type":6,"id":19,"object":"object","method":"setOptionsSlot","args":[5]})",
         R"_({"data":null,"id":19,"type":10})_"},
        {R"({"type":6,"id":20,"object":"counter","method":"reset","args":[]})", R"_({"data":null,"id":20,"type":10})_"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Drops the previous answer; otherwise the count below would be 2 from the first case on,
        // with the init answer still there.
        harness.transport.clear();
        harness.transport.deliver(c.request);
        // Even a failing call needs an answer, and exactly one. It must be there when deliver()
        // returns, since no events are processed in between. A wrong count ends the test, whereas
        // a wrong text lets the other cases run.
        ASSERT_EQ(harness.transport.messageCount(), 1u);
        // Numbers depend on the order of the cases: createNode adds the second id, and keptNode
        // then finds its first one again.
        EXPECT_EQ(wireText(harness.transport.lastMessage(), uuids), c.answer);
    }
}

} // namespace
