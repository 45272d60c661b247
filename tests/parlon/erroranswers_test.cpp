// Error answers, the "errors" extension of the protocol: a client that asks
// for them in its init request gets the reason of each failed call; any
// other client gets exactly the plain protocol's messages.
#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvmetaobject.h"
#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"
#include "tests/support/asyncobjects.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/throwingobjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The expected strings in these tests have their keys in alphabetical order, as this output has
// them, so a whole message can be compared as one string and an extra member shows up as a
// difference.
std::string text(const OrvJsonObject &message)
{
    return OrvJsonDocument(message).toJson(OrvJsonDocument::Compact).toStdString();
}

// Sends no init request itself: whether error answers are granted depends on the init each test
// delivers first. Without the extension the same host gives the plain answers.
struct ErrorHost
{
    ErrorHost()
    {
        channel.registerObject("thrower", &thrower);
        channel.registerObject("async", &async);
        channel.connectTo(&transport);
    }
    // Ends the connection while both sides still exist, before the members are destroyed.
    ~ErrorHost() { channel.disconnectFrom(&transport); }

    // The compact text of the answer to `request`; empty when none came.
    std::string answer(const std::string &request)
    {
        // Without this, a request that gets no answer would return the answer to the one before
        // it.
        transport.clear();
        transport.deliver(request.c_str());
        // Read right after the delivery without running the loop, so a call that is answered
        // later, such as one with an unfinished future, also gives an empty string here.
        const OrvJsonObject response = transport.lastResponse();
        return response.isEmpty() ? std::string() : text(response);
    }

    LogCapture log;
    ThrowingObject thrower;
    AsyncObject async;
    RecordingTransport transport;
    // Declared last and so destroyed first, while the registered objects and the transport still
    // exist.
    OrvParlon channel;
};

// `method` and `args` are pasted in as JSON, which lets a method be a name or an index:
// quoted("add") gives `"method":"add"`, while "999" gives the number 999. The id is fixed at 7,
// which failed() and plainFailure expect back.
std::string call(const char *object, const std::string &method, const char *args)
{
    return std::string(R"({"type":6,"object":")") + object + R"(","method":)" + method + R"(,"args":)" + args
           + R"(,"id":7})";
}

// Adds the quotes and escapes nothing, so the name must not contain quotes or backslashes.
std::string quoted(const char *name) { return std::string("\"") + name + "\""; }

// `message` goes in unchanged and must already be escaped for JSON. That is why the rows write
// names as `\"nobody\"` inside raw strings.
std::string failed(const std::string &reason, const std::string &message)
{
    return R"({"data":null,"error":{"message":")" + message + R"(","reason":")" + reason + R"("},"id":7,"type":10})";
}

// What failed() builds, without the `error` member: the plain protocol says that a call failed by
// null data alone.
constexpr char plainFailure[] = R"({"data":null,"id":7,"type":10})";

// One failing request with both of its answers, so that the two tests running the table cannot
// drift apart in what they send.
struct ReasonRow
{
    const char *name;
    std::string request;
    std::string answer;                     // to a client that asked for error answers
    // The default fits each row but the one for an unpublished object, which the plain protocol
    // does not answer at all.
    std::string plainAnswer = plainFailure; // to any other; empty: none
};

// Takes the host because some requests use method indices that are looked up in the thrower's meta
// object.
std::vector<ReasonRow> reasonRows(const ErrorHost &host)
{
    // Looked up by signature rather than written as a number, so the request follows if the index
    // moves.
    const std::string deleteLater = std::to_string(host.thrower.metaObject()->indexOfMethod("deleteLater()"));
    // The signal's index is looked up for the request, but the expected message has a literal 5,
    // so reordering the thrower's reflected members means changing that text. Arguments are
    // counted from 0: in `[1,{"a":1}]`, "Argument 1" is the object. `add` with one value fails on
    // the count, `pick` with `[[1]]` has the right count but no fitting type, and `add` with two
    // values has a single candidate, so the bad argument itself can be named.
    return {
        {"an object that is not published", call("nobody", quoted("add"), "[1,2]"),
         failed("unknownObject",
                R"(No published object \"nobody\": it was destroyed, deregistered or never published)"),
         ""},
        {"no method of that name", call("thrower", quoted("nothing"), "[]"),
         failed("unknownMethod", R"(No public method or slot named \"nothing\")")},
        {"no method with that index", call("thrower", "999", "[]"),
         failed("unknownMethod", "No public method or slot with index 999")},
        {"a signal by index",
         call("thrower", std::to_string(host.thrower.metaObject()->indexOfSignal("sent(ThrowingObject*)")), "[null]"),
         failed("unknownMethod", "No public method or slot with index 5")},
        {"no overload takes that many arguments", call("thrower", quoted("add"), "[1]"),
         failed("noMatchingOverload",
                R"(No overload of \"add\" takes this number of arguments (1); candidates: add(int,int))")},
        {"no overload fits the arguments", call("thrower", quoted("pick"), "[[1]]"),
         failed("noMatchingOverload",
                R"(No overload of \"pick\" fits the arguments; candidates: pick(int), pick(OrvString))")},
        {"an argument that does not convert", call("thrower", quoted("add"), R"([1,{"a":1}])"),
         failed("badArgument", "Argument 1 of add(int,int) does not convert to int (got object)")},
        {"the method threw", call("thrower", quoted("boom"), "[-1]"), failed("methodThrew", "negative")},
        {"the method threw what is not a std exception", call("thrower", quoted("boomOdd"), "[]"),
         failed("methodThrew", "an exception not derived from std::exception")},
        {"deletion refused", call("thrower", deleteLater, "[]"),
         failed("deletionRefused", "The host does not let clients delete this object")},
        {"the method's future was cancelled", call("async", quoted("canceledNumber"), "[]"),
         failed("cancelled", "The method's future was cancelled")},
    };
}

TEST(ErrorAnswers, EachReasonIsAnsweredWithItsCodeAndMessageToAClientThatAsked)
{
    ErrorHost host;
    // One init serves the whole table, since the grant lasts until the same transport sends
    // another init.
    host.transport.deliver(R"({"type":3,"id":0,"extensions":{"errors":true}})");
    for (const ReasonRow &row : reasonRows(host)) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(host.answer(row.request), row.answer);
    }
}

TEST(ErrorAnswers, AClientThatDidNotAskGetsThePlainAnswers)
{
    // Asking takes an object whose `errors` is the boolean true. No extensions, another extension,
    // an array holding the name and the number 1 each count as not asking.
    for (const char *init :
         {R"({"type":3,"id":0})", R"({"type":3,"id":0,"extensions":{"other":true}})",
          R"({"type":3,"id":0,"extensions":["errors"]})", R"({"type":3,"id":0,"extensions":{"errors":1}})"}) {
        SCOPED_TRACE(init);
        // A new host for each init, so that nothing granted or changed in one round reaches the
        // next.
        ErrorHost host;
        host.transport.deliver(init);
        for (const ReasonRow &row : reasonRows(host)) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(host.answer(row.request), row.plainAnswer);
        }
    }
}

TEST(ErrorAnswers, TheInitAnswerListsTheGrantedExtensionsOnlyToAClientThatAsked)
{
    ErrorHost host;
    host.transport.deliver(R"({"type":3,"id":0,"extensions":{"other":true,"errors":true}})");
    const OrvJsonObject asked = host.transport.lastResponse();
    // The extensions are wrapped in an object of their own to get their text; `other` must be
    // missing from it, not listed as false.
    EXPECT_EQ(text(OrvJsonObject{{"extensions", asked.value("extensions")}}), R"({"extensions":{"errors":true}})");
    // The same transport sends init again, so this also shows that a grant is replaced and not
    // added to.
    host.transport.deliver(R"({"type":3,"id":1})");
    const OrvJsonObject plain = host.transport.lastResponse();
    EXPECT_FALSE(plain.contains("extensions"));
    // The same descriptions either way.
    EXPECT_EQ(text(plain.value("data").toObject()), text(asked.value("data").toObject()));
    // The second init asked for nothing: the plain answers from now on.
    EXPECT_EQ(host.answer(call("thrower", quoted("boom"), "[-1]")), plainFailure);
}

// A transport that takes an init's answer as text.
class TextTransport : public RecordingTransport
{
public:
    bool sendsCompactText() const override { return true; }
    // Just stores the text; what is stored is the answer exactly as written, before any parsing.
    void sendCompactText(OrvByteArray text) override { texts.push_back(text.toStdString()); }
    std::vector<std::string> texts;
};

TEST(ErrorAnswers, TheInitAnswerWrittenAsTextListsTheGrantedExtensionsToo)
{
    ThrowingObject thrower;
    TextTransport transport;
    OrvParlon channel;
    channel.registerObject("thrower", &thrower);
    channel.connectTo(&transport);
    transport.deliver(R"({"type":3,"id":0,"extensions":{"errors":true}})");
    transport.deliver(R"({"type":3,"id":1})");
    // An assertion that stops the test, because the next lines index both texts.
    ASSERT_EQ(transport.texts.size(), 2u);
    const OrvJsonObject asked = OrvJsonDocument::fromJson(transport.texts[0]).object();
    const OrvJsonObject plain = OrvJsonDocument::fromJson(transport.texts[1]).object();
    EXPECT_EQ(text(OrvJsonObject{{"extensions", asked.value("extensions")}}), R"({"extensions":{"errors":true}})");
    // Checked on the raw text, since parsing would hide the order of the members: data ends first,
    // then extensions, id and type, as in the alphabetical order of the other answers.
    EXPECT_TRUE(transport.texts[0].ends_with(R"(},"extensions":{"errors":true},"id":0,"type":10})"))
        << transport.texts[0];
    EXPECT_FALSE(plain.contains("extensions"));
    channel.disconnectFrom(&transport);
}

TEST(ErrorAnswers, AHostThatHidesExceptionTextsSendsAFixedText)
{
    ErrorHost host;
    // A setting of the host, made before the init. The client is still granted error answers and
    // still gets the reason `methodThrew`; just the text is replaced.
    host.channel.setSendExceptionTexts(false);
    EXPECT_FALSE(host.channel.sendExceptionTexts());
    host.transport.deliver(R"({"type":3,"id":0,"extensions":{"errors":true}})");
    EXPECT_EQ(host.answer(call("thrower", quoted("boom"), "[-1]")),
              failed("methodThrew", "The method threw an exception"));
    // The exception's own text is withheld from the client but must appear in the log exactly
    // once.
    EXPECT_EQ(host.log.count(R"(: "negative")"), 1) << "the log keeps the text";
}

TEST(ErrorAnswers, ACallThatCannotBeMadeAcrossThreadsIsAFailedCall)
{
    // A method with a result on an object of another thread: a queued call
    // cannot give its result back.
    ErrorHost host;
    OrvThread worker;
    worker.start();
    // Deleted on the worker further down, the thread it is moved to, and so not a local object.
    auto *remote = new ThrowingObject;
    remote->moveToThread(&worker);
    host.channel.registerObject("remote", remote);
    host.transport.deliver(R"({"type":3,"id":0,"extensions":{"errors":true}})");
    // The failure is known at once, so the answer is there without running a loop on either
    // thread.
    EXPECT_EQ(host.answer(call("remote", quoted("add"), "[1,2]")), failed("callFailed", "The call could not be made"));
    // Gone before the worker quits: a quit ends its loop without running what is still queued.
    const OrvPointer<ThrowingObject> alive(remote);
    worker.post([remote] { delete remote; });
    // `alive` turns null when the object is destroyed, which is how this thread learns that the
    // posted deletion has run.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return alive.isNull(); }));
    worker.quit();
    // A bounded wait, so a worker that does not end fails the test instead of hanging it.
    ASSERT_TRUE(worker.wait(std::chrono::seconds(10)));
}

TEST(ErrorAnswers, AFutureWhoseResultThrowsWhenTakenIsAFailedCall)
{
    ErrorHost host;
    host.transport.deliver(R"({"type":3,"id":0,"extensions":{"errors":true}})");
    EXPECT_EQ(host.answer(call("thrower", quoted("explosiveLater"), "[]")), "") << "answered when it finishes";
    // Added while `armed` is still false, so storing the value does not throw.
    host.thrower.explosivePromise.addResult(Explosive());
    // Armed just around finish(), where the result is taken and copied for the answer. The flag is
    // static and so shared by other tests; it has to be cleared again afterwards.
    Explosive::armed = true;
    host.thrower.explosivePromise.finish();
    Explosive::armed = false;
    // Nothing runs the loop after finish(), so the failed call was answered inside it, and the
    // exception did not escape into the code that finished the promise.
    EXPECT_EQ(text(host.transport.lastResponse()), failed("methodThrew", "explosive copy"));
}

// Being granted error answers adds nothing to a success: there is no `error` member, not even a
// null one. `boom` with 0 returns 0, while -1 makes it throw.
TEST(ErrorAnswers, ASucceedingCallIsAnsweredAsInThePlainProtocol)
{
    ErrorHost host;
    host.transport.deliver(R"({"type":3,"id":0,"extensions":{"errors":true}})");
    EXPECT_EQ(host.answer(call("thrower", quoted("add"), "[1,2]")), R"({"data":3,"id":7,"type":10})");
    EXPECT_EQ(host.answer(call("thrower", quoted("boom"), "[0]")), R"({"data":0,"id":7,"type":10})");
}

} // namespace
