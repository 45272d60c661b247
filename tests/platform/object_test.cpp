/*
 * Checks OrvObject within a single thread: ownership through parents, names and their change
 * signal, the private-data pattern, weak pointers, the debug form, event dispatch and casts by
 * reflection. The helper classes make hidden behaviour visible. One counts destroyed private
 * parts, one logs the order of destruction, and one records the events it gets. Objects created
 * with new are handed to a parent or deleted by the test itself.
 */
#include "platform/object/orvobject.h"
#include "platform/object/orvobject_p.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvreflect.h"
#include "tests/support/logcapture.h"
#include "tests/support/testobjects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A class using the private-data pattern the way library classes do.
class PrivateUserPrivate;
// The public constructor creates its own private part, while the protected one takes a part
// supplied by a subclass. Exactly one private part exists per object, whichever way it is built.
class PrivateUser : public OrvObject
{
    ORV_OBJECT(PrivateUser, OrvObject)
    ORV_DECLARE_PRIVATE(PrivateUser)
public:
    explicit PrivateUser(OrvObject *parent = nullptr);
    ~PrivateUser() override;
    int secret() const;
    OrvObject *backPointer() const;

protected:
    PrivateUser(PrivateUserPrivate &dd, OrvObject *parent);
};

class PrivateUserPrivate : public OrvObjectPrivate
{
    ORV_DECLARE_PUBLIC(PrivateUser)
public:
    explicit PrivateUserPrivate(int s) : secret(s) {}
    // Counting here lets a test see that the private part is freed together with its object,
    // although PrivateUser itself deletes nothing.
    ~PrivateUserPrivate() override { ++destroyedCount; }
    int secret;
    static inline int destroyedCount = 0;
};

// The new private part is passed by reference, but ownership goes with it: the base class keeps it
// and deletes it at the end.
PrivateUser::PrivateUser(OrvObject *parent) : OrvObject(*new PrivateUserPrivate(7), parent) {}
PrivateUser::PrivateUser(PrivateUserPrivate &dd, OrvObject *parent) : OrvObject(dd, parent) {}
PrivateUser::~PrivateUser() = default;
int PrivateUser::secret() const { return d_func()->secret; }
OrvObject *PrivateUser::backPointer() const
{
    const PrivateUserPrivate *d = d_func();
    // The method is const, so the way back from the private part gives a const pointer; the cast
    // restores the plain type the signature promises.
    return const_cast<PrivateUser *>(d->q_func());
}

// Supplies its own private part through the protected constructor.
class PrivateUserChild : public PrivateUser
{
public:
    // The 9 differs from the default 7, so secret() shows which constructor supplied the private
    // part.
    PrivateUserChild() : PrivateUser(*new PrivateUserPrivate(9), nullptr) {}
};

// Records the order of destruction of a tree.
class Node : public OrvObject
{
public:
    Node(std::vector<std::string> *log, std::string name, OrvObject *parent = nullptr)
        : OrvObject(parent), m_log(log), m_name(std::move(name))
    {
    }
    // Runs before the OrvObject destructor, which deletes the children. A parent therefore logs
    // its name ahead of theirs.
    ~Node() override { m_log->push_back(m_name); }

private:
    std::vector<std::string> *m_log;
    std::string m_name;
};

class TimerUser : public OrvObject
{
public:
    std::vector<int> timers;
    // Handles User events itself and reports them as handled. Other events must go on to the base
    // class, which is what calls timerEvent(); without that call no timer would arrive.
    bool event(OrvEvent *e) override
    {
        if (e->type() == OrvEvent::User) {
            ++userEvents;
            return true;
        }
        return OrvObject::event(e);
    }
    int userEvents = 0;

protected:
    void timerEvent(OrvTimerEvent *e) override { timers.push_back(e->timerId()); }
};

} // namespace

ORV_REFLECT(PrivateUser);

namespace {

TEST(Object, ParentDeletesChildrenInOrder)
{
    std::vector<std::string> log;
    auto *root = new Node(&log, "root");
    auto *a = new Node(&log, "a", root);
    new Node(&log, "a1", a);
    new Node(&log, "b", root);
    auto *c = new Node(&log, "c", root);
    EXPECT_EQ(root->children().size(), 3u);
    EXPECT_EQ(c->parent(), root);
    delete root;
    // Children go in the order they were added, each with its whole subtree: "a1" comes straight
    // after its parent "a" and before the sibling "b".
    EXPECT_EQ(log, (std::vector<std::string>{"root", "a", "a1", "b", "c"}));
}

TEST(Object, SetParentMovesBetweenParentsAndRefusesLoops)
{
    OrvObject first;
    OrvObject second;
    auto *child = new OrvObject(&first);
    child->setParent(&second);
    EXPECT_TRUE(first.children().empty());
    ASSERT_EQ(second.children().size(), 1u);
    EXPECT_EQ(child->parent(), &second);

    LogCapture log;
    // The child already belongs to second, so this would make a cycle of ownership. The call
    // leaves the parent null and logs a warning.
    second.setParent(child);
    EXPECT_EQ(second.parent(), nullptr);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{OrvObjectWarnings::ParentLoop});

    // A child deleted on its own leaves its parent.
    delete child;
    EXPECT_TRUE(second.children().empty());
}

TEST(Object, ObjectNameNotifiesOnlyOnChange)
{
    TestObject object;
    std::vector<std::string> names;
    OrvObject::connect(&object, &OrvObject::objectNameChanged, &object,
                       [&](const OrvString &name) { names.push_back(name.toStdString()); });
    object.setObjectName("a");
    // Setting an equal name emits nothing: three calls, two notifications.
    object.setObjectName("a");
    object.setObjectName("b");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(object.objectName(), OrvString("b"));
}

TEST(Object, PrivateDataPattern)
{
    // The counter is static and other objects may have raised it, so the test compares the
    // difference rather than the total.
    const int before = PrivateUserPrivate::destroyedCount;
    {
        PrivateUser user;
        EXPECT_EQ(user.secret(), 7);
        EXPECT_EQ(user.backPointer(), &user);
        EXPECT_STREQ(user.metaObject()->className(), "PrivateUser");
        EXPECT_EQ(user.metaObject()->methodCount(), 4);
    }
    EXPECT_EQ(PrivateUserPrivate::destroyedCount, before + 1);
    PrivateUserChild child;
    EXPECT_EQ(child.secret(), 9);
}

TEST(Object, WeakPointerBecomesNull)
{
    auto *object = new TestObject;
    OrvPointer<TestObject> a(object);
    OrvPointer<TestObject> b = a;
    // A weak pointer to the base class watches the same object and is cleared along with the
    // others.
    OrvPointer<OrvObject> c(object);
    EXPECT_EQ(a.data(), object);
    EXPECT_TRUE(b);
    EXPECT_TRUE(a == object);
    // The deletion goes through the raw pointer, without telling any of the three weak pointers.
    delete object;
    EXPECT_TRUE(a.isNull());
    EXPECT_FALSE(b);
    EXPECT_EQ(c.data(), nullptr);
    OrvPointer<TestObject> empty;
    EXPECT_TRUE(empty.isNull());
    a = nullptr;
    EXPECT_TRUE(a.isNull());
}

TEST(Object, DebugForm)
{
    TestObject object;
    char expected[64];
    std::snprintf(expected, sizeof expected, "TestObject(%p)", static_cast<void *>(&object));
    EXPECT_EQ(orvDebugForm(&object), expected);
    object.setObjectName("counter");
    std::snprintf(expected, sizeof expected, "TestObject(%p, name = \"counter\")", static_cast<void *>(&object));
    EXPECT_EQ(orvDebugForm(&object), expected);
    EXPECT_EQ(orvDebugForm(static_cast<const OrvObject *>(nullptr)), "OrvObject(0x0)");
    LogCapture log;
    orvWarning() << "object" << static_cast<const OrvObject *>(&object);
    EXPECT_EQ(log.warnings(), std::vector<std::string>{std::string("object ") + expected});
}

// A client may set objectName: printed, it can neither forge a log line,
// reach the terminal, nor make each warning naming it huge.
TEST(Object, DebugFormEscapesAndCutsTheName)
{
    TestObject object;
    // The name holds a newline, an escape character and 1 << 20, that is 1048576, letters, so
    // escaping and cutting are both needed.
    object.setObjectName(OrvString::fromUtf8("a\nWARNING forged\x1b[2J" + std::string(1 << 20, 'x')));
    const std::string form = orvDebugForm(&object);
    EXPECT_EQ(form.find('\n'), std::string::npos);
    EXPECT_EQ(form.find('\x1b'), std::string::npos);
    EXPECT_NE(form.find("a\\nWARNING forged\\x1b[2J"), std::string::npos) << form.substr(0, 80);
    // The extra 100 leaves room for the class name, the address, the quotes and the mark that
    // shows the cut.
    EXPECT_LE(form.size(), orvClientInputLimit + 100);
    // The mark stands inside the closing quote and bracket, so a cut name still ends in a
    // well-formed way.
    EXPECT_TRUE(form.ends_with(std::string(orvCutMark) + "\")")) << form.substr(form.size() - 40);
}

TEST(Object, EventDispatchesTimerEvents)
{
    TimerUser object;
    OrvTimerEvent timer(17);
    OrvEvent user(OrvEvent::User);
    OrvEvent none(OrvEvent::None);
    EXPECT_TRUE(object.event(&timer));
    EXPECT_TRUE(object.event(&user));
    // An event that neither TimerUser nor its base handles is reported as false.
    EXPECT_FALSE(object.event(&none));
    EXPECT_EQ(object.timers, std::vector<int>{17});
    EXPECT_EQ(object.userEvents, 1);
}

TEST(Object, CastsByReflection)
{
    TestDerived derived;
    OrvObject *object = &derived;
    EXPECT_EQ(orvobject_cast<TestObject *>(object), &derived);
    EXPECT_EQ(orvobject_cast<TestDerived *>(object), &derived);
    // The object is no TestCounter, so the cast gives null instead of a wrongly typed pointer.
    EXPECT_EQ(orvobject_cast<TestCounter *>(object), nullptr);
    EXPECT_EQ(orvobject_cast<TestObject *>(static_cast<OrvObject *>(nullptr)), nullptr);
    // The result is a void pointer, so the expected address is first cast to the TestObject part:
    // with several bases, that part may lie elsewhere than the whole object.
    EXPECT_EQ(derived.orv_metacast("TestObject"), static_cast<void *>(static_cast<TestObject *>(&derived)));
    EXPECT_EQ(derived.orv_metacast("Nothing"), nullptr);
}

} // namespace
