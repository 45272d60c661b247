/*
 * Checks how objects are connected, how an emission reaches its receivers and how connections end,
 * all within one thread. The tests connect TestObject instances by signature text or by member
 * pointer, then emit through a setter or by calling the signal itself. What arrived is read from
 * the receiver's call log, or from a local vector that functors push to. Expected lists are
 * compared whole, so they fix the delivery order and also show that nothing else was called.
 * Several tests delete objects or change connections from inside a running slot, so the order in
 * which connections are made matters there.
 */
#include "platform/object/orvobject.h"
#include "platform/object/orvobject_p.h"
#include "platform/object/orvpointer.h"
#include "tests/support/logcapture.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Fills a warning pattern so that a test can compare it with a logged message. The unused
// arguments default to empty strings, and snprintf ignores arguments beyond those the pattern
// consumes, so one helper serves patterns with two names and with four.
std::string format(const char *pattern, const char *a = "", const char *b = "", const char *c = "", const char *d = "")
{
    char buffer[512];
    // The size limit cuts a longer message at 511 characters plus the terminator; an expected text
    // that long would no longer equal the logged one.
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c, d);
    return buffer;
}

TEST(Connection, MemberPointerToMemberSlot)
{
    TestObject sender;
    TestObject receiver;
    // countChanged can be named directly, while reset has to be narrowed to its int form before
    // its address can be taken as a slot.
    OrvMetaObject::Connection c = OrvObject::connect(&sender, &TestObject::countChanged, &receiver,
                                                     orvOverload<int>(&TestObject::reset));
    EXPECT_TRUE(c);
    sender.setCount(3);
    sender.setCount(4);
    EXPECT_EQ(receiver.calls(), (Calls{"reset(int):3", "reset(int):4"}));
}

TEST(Connection, BySignatureIncludingSignalToSignal)
{
    TestObject sender;
    TestObject relay;
    TestObject receiver;
    // The relay has no slot of its own in this chain: setCount(9) on the sender emits
    // countChanged(9), which emits the relay's countChanged(9), which calls load(9) on the
    // receiver. The second connection spells the signature with blanks inside the parentheses and
    // must still match.
    EXPECT_TRUE(OrvObject::connect(&sender, "countChanged(int)", &relay, "countChanged(int)"));
    EXPECT_TRUE(OrvObject::connect(&relay, "countChanged( int )", &receiver, "load(int)"));
    // A slot may take fewer arguments than the signal gives.
    EXPECT_TRUE(OrvObject::connect(&sender, "valuesChanged(int,OrvString)", &receiver, "load(int)"));
    // A const reference in the signal's signature matches the same signal as the plain value type,
    // so this adds a second connection to valuesChanged. Both run in the order they were made:
    // load(int):1 drops the text, then setValues gets 1 and "one".
    EXPECT_TRUE(
        OrvObject::connect(&sender, "valuesChanged(int,const OrvString &)", &receiver, "setValues(int,OrvString)"));
    sender.setCount(9);
    sender.valuesChanged(1, "one");
    EXPECT_EQ(receiver.calls(), (Calls{"load(int):9", "load(int):1", "setValues(int,OrvString):1,one"}));
}

TEST(Connection, RefusedConnectionsWarn)
{
    struct Case
    {
        const char *signal;
        const char *method;
        std::string warning;
    };
    // The rows cover an unknown signal, a slot named where a signal is needed, an unknown method,
    // a slot that wants more arguments than the signal gives (two against one), and a slot whose
    // argument type differs from the signal's.
    const Case cases[] = {
        {"missing(int)", "load(int)", format(OrvObjectWarnings::NoSuchSignal, "TestObject", "missing(int)")},
        {"touch()", "load(int)", format(OrvObjectWarnings::NoSuchSignal, "TestObject", "touch()")},
        {"countChanged(int)", "nothing()", format(OrvObjectWarnings::NoSuchMethod, "TestObject", "nothing()")},
        {"countChanged(int)", "setValues(int,OrvString)",
         format(OrvObjectWarnings::IncompatibleArguments, "TestObject", "countChanged(int)", "TestObject",
                "setValues(int,OrvString)")},
        {"textEdited(OrvString)", "load(int)",
         format(OrvObjectWarnings::IncompatibleArguments, "TestObject", "textEdited(OrvString)", "TestObject",
                "load(int)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        TestObject sender;
        // The capture has to exist before connect() is called, and a new one per row keeps earlier
        // warnings out. The comparison with a one-element list demands exactly one warning, not
        // just the presence of the right one.
        LogCapture log;
        EXPECT_FALSE(OrvObject::connect(&sender, c.signal, &sender, c.method));
        EXPECT_EQ(log.warnings(), std::vector<std::string>{c.warning});
    }
}

TEST(Connection, UniqueRefusesASecondIdenticalConnection)
{
    TestObject sender;
    TestObject receiver;
    // The unique flag is combined with the connection type, so the four calls below differ only in
    // their slot and in how signal and slot are named.
    const auto unique = Orv::AutoConnection | Orv::UniqueConnection;
    OrvMetaObject::Connection first = OrvObject::connect(&sender, "countChanged(int)", &receiver, "load(int)", unique);
    OrvMetaObject::Connection second = OrvObject::connect(&sender, "countChanged(int)", &receiver, "load(int)", unique);
    // The same connection made by member pointers is the same connection.
    OrvMetaObject::Connection third = OrvObject::connect(&sender, &TestObject::countChanged, &receiver,
                                                         orvOverload<int>(&TestObject::load), unique);
    // Without the flag a duplicate is allowed; to another slot it is another connection.
    OrvMetaObject::Connection other = OrvObject::connect(&sender, "countChanged(int)", &receiver, "reset(int)", unique);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(third);
    EXPECT_TRUE(other);
    // One emission counts the connections that really exist: a single load(int):1 shows that the
    // refused second and third left nothing behind, and reset(int):1 shows that uniqueness is
    // judged per slot, not per pair of objects.
    sender.setCount(1);
    EXPECT_EQ(receiver.calls(), (Calls{"load(int):1", "reset(int):1"}));
}

TEST(Connection, DisconnectByHandleAndAllBetweenTwoObjects)
{
    TestObject sender;
    TestObject receiver;
    TestObject bystander;
    OrvMetaObject::Connection a = OrvObject::connect(&sender, "countChanged(int)", &receiver, "load(int)");
    OrvMetaObject::Connection b = OrvObject::connect(&sender, "textEdited(OrvString)", &receiver, "touch()");
    OrvMetaObject::Connection c = OrvObject::connect(&sender, "countChanged(int)", &bystander, "load(int)");
    // Handles refer to a shared connection rather than owning one each, so disconnecting through
    // the first handle must turn this copy false as well.
    OrvMetaObject::Connection copy = a;
    EXPECT_TRUE(OrvObject::disconnect(a));
    EXPECT_FALSE(a);
    EXPECT_FALSE(copy);
    EXPECT_FALSE(OrvObject::disconnect(copy)); // already gone
    sender.setCount(1);
    sender.setText("t");
    EXPECT_EQ(receiver.calls(), (Calls{"touch()"}));

    // With these two, the receiver again has three connections from the sender: touch() on
    // textEdited from above, load(int) by member pointer, and a functor that has the receiver as
    // its context. The wildcard disconnect below has to find all three kinds.
    OrvObject::connect(&sender, &TestObject::countChanged, &receiver, orvOverload<int>(&TestObject::load));
    OrvObject::connect(&sender, &TestObject::countChanged, &receiver, [&receiver](int) { receiver.touch(); });
    receiver.clearCalls();
    // Null for signal and method matches everything between these two objects. The bystander's
    // connection has the same sender but another receiver, so its handle stays true; a repeated
    // call finds nothing and returns false.
    EXPECT_TRUE(OrvObject::disconnect(&sender, nullptr, &receiver, nullptr));
    EXPECT_FALSE(b);
    EXPECT_TRUE(c);
    EXPECT_FALSE(OrvObject::disconnect(&sender, nullptr, &receiver, nullptr));
    sender.setCount(2);
    sender.setText("u");
    EXPECT_EQ(receiver.calls(), Calls{});
    // The bystander was connected throughout, so it saw both setCount calls: 1 before the wildcard
    // disconnect and 2 after it.
    EXPECT_EQ(bystander.calls(), (Calls{"load(int):1", "load(int):2"}));
}

TEST(Connection, DisconnectBySignatureAndMember)
{
    TestObject sender;
    TestObject receiver;
    OrvObject::connect(&sender, "countChanged(int)", &receiver, "load(int)");
    OrvObject::connect(&sender, &TestObject::countChanged, &receiver, orvOverload<int>(&TestObject::reset));
    OrvObject::connect(&sender, &TestObject::countChanged, &receiver, &TestObject::touch);
    // Each disconnect uses the other way of naming than its connect did: reset was connected by
    // member pointer and goes by signature, load was connected by signature and goes by member
    // pointer. Both forms must therefore resolve to the same signal and slot.
    EXPECT_TRUE(OrvObject::disconnect(&sender, "countChanged(int)", &receiver, "reset(int)"));
    EXPECT_TRUE(
        OrvObject::disconnect(&sender, &TestObject::countChanged, &receiver, orvOverload<int>(&TestObject::load)));
    EXPECT_FALSE(OrvObject::disconnect(&sender, "countChanged(int)", &receiver, "reset(int)"));
    sender.setCount(5);
    EXPECT_EQ(receiver.calls(), (Calls{"touch()"}));
    // Without a receiver, the call covers the signal's connections to any object. Only the touch()
    // connection is left by now, so the log must not grow when 6 is emitted.
    EXPECT_TRUE(OrvObject::disconnect(&sender, &TestObject::countChanged));
    sender.setCount(6);
    EXPECT_EQ(receiver.calls(), (Calls{"touch()"}));
}

TEST(Connection, SenderIsKnownOnlyDuringDelivery)
{
    TestObject sender;
    TestObject receiver;
    // The starting values are ones that a correct delivery would not store: the receiver itself
    // instead of the sender, and -2 instead of an index or the -1 reported outside a delivery. If
    // the functor did not run, the checks below would fail.
    OrvObject *seen = &receiver;
    int index = -2;
    OrvObject::connect(&sender, &TestObject::countChanged, &receiver, [&](int) {
        seen = receiver.sender();
        index = receiver.senderSignalIndex();
    });
    EXPECT_EQ(receiver.sender(), nullptr);
    sender.setCount(1);
    EXPECT_EQ(seen, &sender);
    EXPECT_EQ(index, 4);
    // The sender must be forgotten as soon as the slot returns; a value left over would let later
    // plain calls on the receiver believe that a signal had caused them.
    EXPECT_EQ(receiver.sender(), nullptr);
    EXPECT_EQ(receiver.senderSignalIndex(), -1);
}

TEST(Connection, FunctorsTakeTheFirstArgumentsAndEndWithTheirContext)
{
    TestObject sender;
    std::vector<std::string> seen;
    auto context = std::make_unique<TestObject>();
    // The three functors take two, one and no arguments of the same signal. The first two are tied
    // to the context object, the third has none.
    OrvMetaObject::Connection withArguments = OrvObject::connect(
        &sender, &TestObject::valuesChanged, context.get(),
        [&](int n, const OrvString &text) { seen.push_back(std::to_string(n) + text.toStdString()); });
    OrvObject::connect(&sender, &TestObject::valuesChanged, context.get(),
                       [&](int n) { seen.push_back(std::to_string(n)); });
    OrvObject::connect(&sender, &TestObject::valuesChanged, [&] { seen.push_back("none"); });
    sender.valuesChanged(1, "a");
    // Destroying the context ends two of the three connections. The first emission gave "1a", "1",
    // "none"; the second gives just "none", from the functor without a context.
    context.reset();
    EXPECT_FALSE(withArguments);
    sender.valuesChanged(2, "b");
    EXPECT_EQ(seen, (std::vector<std::string>{"1a", "1", "none", "none"}));
}

// A functor shares its block with the connection's record, which handles
// and emissions in flight keep: its captures still go when the connection ends.
TEST(Connection, FunctorCapturesGoWhenTheConnectionEndsWhateverHoldsTheRecord)
{
    enum class End { ByHandle, ContextDestroyed, SenderDestroyed, DuringItsOwnCall };
    for (const End end : {End::ByHandle, End::ContextDestroyed, End::SenderDestroyed, End::DuringItsOwnCall}) {
        SCOPED_TRACE(int(end));
        auto sender = std::make_unique<TestObject>();
        auto context = std::make_unique<TestObject>();
        auto token = std::make_shared<int>(0);
        // The weak pointer observes the functor's captured token without keeping it alive, so it
        // expires at the moment the captures are destroyed.
        const std::weak_ptr<int> watched = token;
        OrvMetaObject::Connection connection;
        bool aliveDuringCall = false;
        // The handle is captured by reference because it gets its value only after the functor has
        // been built; it is declared earlier so that the reference is valid.
        connection = OrvObject::connect(sender.get(), &TestObject::countChanged, context.get(),
                                        [token, &connection, &aliveDuringCall, &watched, end](int) {
                                            ++*token;
                                            if (end != End::DuringItsOwnCall)
                                                return;
                                            OrvObject::disconnect(connection);
                                            // The functor has just cut its own connection while
                                            // running. Its captures must outlast the call, or the
                                            // rest of this body would read destroyed memory.
                                            aliveDuringCall = !watched.expired();
                                        });
        // Drops the test's own reference, leaving the functor's copy as the one thing that keeps
        // the token alive.
        token.reset();
        // A second handle stays until the end of the round, so the connection's record is still
        // held when the captures are expected to be gone.
        const OrvMetaObject::Connection copy = connection;
        sender->setCount(1);
        switch (end) {
        case End::ByHandle:
            EXPECT_TRUE(OrvObject::disconnect(connection));
            break;
        case End::ContextDestroyed:
            context.reset();
            break;
        case End::SenderDestroyed:
            sender.reset();
            break;
        // Nothing is left to disconnect here, since the functor did that during setCount(1). The
        // check shows that the captures lived through the call, and the one after the switch that
        // they went once it returned.
        case End::DuringItsOwnCall:
            EXPECT_TRUE(aliveDuringCall);
            break;
        }
        EXPECT_TRUE(watched.expired());
        EXPECT_FALSE(copy);
    }
}

TEST(Connection, ReceiverDestroyedByAnEarlierSlotIsNotCalled)
{
    TestObject sender;
    auto *first = new TestObject;
    auto *victim = new TestObject;
    std::vector<std::string> order;
    // This connection must come first, as delivery follows connection order. It deletes the
    // receiver of the next connection and then its own context; the two pointers are captured by
    // value, so the functor carries its own copies.
    OrvObject::connect(&sender, &TestObject::countChanged, first, [&, first, victim](int) {
        order.push_back("first");
        delete victim;
        delete first; // the running slot's own context, too
    });
    OrvObject::connect(&sender, &TestObject::countChanged, victim, [&](int) { order.push_back("victim"); });
    // The sender serves as context because it outlives the emission. "last" shows that the
    // emission carries on past the two dead receivers instead of stopping at them.
    OrvObject::connect(&sender, &TestObject::countChanged, &sender, [&](int) { order.push_back("last"); });
    sender.setCount(1);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
}

TEST(Connection, SenderDestroyedDuringItsOwnEmission)
{
    auto *sender = new TestObject;
    TestObject receiver;
    std::vector<std::string> order;
    OrvObject::connect(sender, &TestObject::countChanged, &receiver, [&](int) {
        order.push_back("deleting");
        // The object being deleted is the one whose setCount is still on the stack. The emission
        // has to end here without returning to the sender's connections: the second one has a
        // living receiver, yet "after" must not be recorded.
        delete sender;
    });
    OrvObject::connect(sender, &TestObject::countChanged, &receiver, [&](int) { order.push_back("after"); });
    sender->setCount(1);
    EXPECT_EQ(order, (std::vector<std::string>{"deleting"}));
}

TEST(Connection, ChangesDuringEmissionApplyToLaterEmissions)
{
    TestObject sender;
    TestObject receiver;
    std::vector<std::string> order;
    // Declared ahead of the first functor, which captures it by reference and uses it during the
    // emission, when the connection below has already been stored in it.
    OrvMetaObject::Connection second;
    OrvObject::connect(&sender, &TestObject::countChanged, &receiver, [&](int n) {
        order.push_back("first " + std::to_string(n));
        if (n == 1) {
            OrvObject::disconnect(second);
            OrvObject::connect(&sender, &TestObject::countChanged, &receiver,
                               [&](int m) { order.push_back("added " + std::to_string(m)); });
        }
    });
    second = OrvObject::connect(&sender, &TestObject::countChanged, &receiver,
                                [&](int n) { order.push_back("second " + std::to_string(n)); });
    // In the first emission, "second" is cut off before its turn and is not called, while the
    // connection just added has to wait. The second emission then gives "first 2" and "added 2".
    sender.setCount(1);
    sender.setCount(2);
    EXPECT_EQ(order, (std::vector<std::string>{"first 1", "first 2", "added 2"}));
}

TEST(Connection, EmissionReentersTheSameSignal)
{
    TestObject object;
    std::vector<int> seen;
    OrvObject::connect(&object, &TestObject::countChanged, &object, [&](int n) {
        seen.push_back(n);
        // The value is recorded before the nested call and the recursion stops at 3, so the list
        // reads 1, 2, 3 although the innermost emission finishes first.
        if (n < 3)
            object.setCount(n + 1);
    });
    object.setCount(1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(Connection, DestroyedSignalSeesAnOrvObject)
{
    auto *object = new TestObject;
    object->setObjectName("dying");
    TestObject watcher;
    std::vector<std::string> seen;
    // Kept as a plain address for comparison with the pointer that the signal passes. The two are
    // equal as long as the OrvObject base lies at the start of TestObject.
    const void *address = object;
    OrvObject::connect(object, &OrvObject::destroyed, &watcher, [&](OrvObject *o) {
        // The class name is OrvObject, not TestObject, because the derived part has already been
        // destroyed when the signal is sent. The base part still works: the name is readable and
        // the watcher sees its sender.
        seen.push_back(std::string("destroyed(OrvObject*) ") + o->metaObject()->className());
        EXPECT_EQ(static_cast<const void *>(o), address);
        EXPECT_EQ(watcher.sender(), o);
        EXPECT_EQ(o->objectName(), OrvString("dying"));
    });
    OrvObject::connect(object, "destroyed()", &watcher, "touch()");
    OrvObject::connect(object, "destroyed(OrvObject*)", &watcher, "load()");
    // This pointer is expected to be null by the time the signal is delivered, so a slot cannot
    // reach the half-destroyed object through it. That is why the last functor records "null".
    OrvPointer<TestObject> weak(object);
    OrvObject::connect(object, &OrvObject::destroyed, &watcher, [&] { seen.push_back(weak ? "alive" : "null"); });
    delete object;
    EXPECT_EQ(seen, (std::vector<std::string>{"destroyed(OrvObject*) OrvObject", "null"}));
    // destroyed(OrvObject*) first, then destroyed().
    EXPECT_EQ(watcher.calls(), (Calls{"load()", "touch()"}));
}

TEST(Connection, ConnectionsEndWithEitherEnd)
{
    auto sender = std::make_unique<TestObject>();
    auto receiver = std::make_unique<TestObject>();
    OrvMetaObject::Connection toReceiver = OrvObject::connect(sender.get(), "countChanged(int)", receiver.get(),
                                                              "load(int)");
    OrvMetaObject::Connection fromReceiver = OrvObject::connect(receiver.get(), "countChanged(int)", sender.get(),
                                                                "load(int)");
    // The destroyed object is the receiver of one connection and the sender of the other, so both
    // handles must turn false, and the surviving sender must no longer call into it.
    receiver.reset();
    EXPECT_FALSE(toReceiver);
    EXPECT_FALSE(fromReceiver);
    sender->setCount(1);
    EXPECT_EQ(sender->calls(), Calls{});
    // Sender and receiver are the same object here, so a single destruction ends the connection
    // from both sides.
    OrvMetaObject::Connection again = OrvObject::connect(sender.get(), "countChanged(int)", sender.get(), "load(int)");
    sender.reset();
    EXPECT_FALSE(again);
}

TEST(Connection, SignalsOfEveryAccessAndWithUnregisteredArgumentsDeliverDirectly)
{
    TestObject sender;
    TestObject receiver;
    std::vector<int> payloads;
    // Naming a signal by signature text works whatever its access; the test could not write a
    // member pointer to a protected or private one. The emit helpers on the sender trigger them
    // from inside the class.
    OrvObject::connect(&sender, "protectedSignal()", &receiver, "touch()");
    OrvObject::connect(&sender, "privateSignal()", &receiver, "load()");
    OrvObject::connect(&sender, "unregisteredSignal(TestUnregistered)", &receiver,
                       "takeUnregistered(TestUnregistered)");
    OrvObject::connect(&sender, &TestObject::unregisteredSignal, &receiver,
                       [&](const TestUnregistered &p) { payloads.push_back(p.value); });
    sender.emitProtectedSignal();
    sender.emitPrivateSignal();
    // One emission reaches a slot found by signature and a functor connected by member pointer,
    // and both must see the value 17.
    sender.unregisteredSignal(TestUnregistered{17});
    EXPECT_EQ(receiver.calls(), (Calls{"touch()", "load()", "takeUnregistered(TestUnregistered):17"}));
    EXPECT_EQ(payloads, std::vector<int>{17});
}

TEST(Connection, EmissionThroughTheIndexedForm)
{
    TestDerived sender;
    TestObject receiver;
    OrvObject::connect(&sender, "derivedSignal()", &receiver, "touch()");
    // The signal pointer is of the base class while the sender is a TestDerived, so an inherited
    // signal and one of the derived class are delivered from the same object.
    OrvObject::connect(&sender, &TestObject::countChanged, &receiver, orvOverload<int>(&TestObject::load));
    sender.derivedSignal();
    sender.setCount(4);
    EXPECT_EQ(receiver.calls(), (Calls{"touch()", "load(int):4"}));
}

} // namespace
