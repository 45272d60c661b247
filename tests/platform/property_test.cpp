#include "platform/property/orvbindable.h"
#include "platform/property/orvproperty.h"
#include "platform/property/orvpropertyobserver.h"
#include "platform/values/orvvariant.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the changes a property reports through a notifier.
struct ChangeCounter
{
    // The handler captures this, so a counter has to stay at its address while attached.
    template<typename T>
    explicit ChangeCounter(OrvProperty<T> &property) : notifier(property.addNotifier([this] { ++count; }))
    {
    }
    // Declared before the notifier: it is zero before the handler can run, and it is destroyed
    // after the handler is detached.
    int count = 0;
    OrvPropertyNotifier notifier;
};

TEST(PropertyBinding, FollowsDependenciesThroughTwoLevels)
{
    OrvProperty<int> width(2);
    OrvProperty<int> height(3);
    OrvProperty<int> area;
    OrvProperty<std::string> label;
    area.setBinding([&] { return width.value() * height.value(); });
    label.setBinding([&] { return "area " + std::to_string(area.value()); });
    // Attached after both bindings are set, so their first evaluation is not counted.
    ChangeCounter labelChanges(label);

    EXPECT_EQ(area.value(), 6);
    EXPECT_EQ(label.value(), "area 6");

    struct Step
    {
        const char *what;
        OrvProperty<int> *written;
        int value;
        int area;
        const char *label;
        int labelChanges; // cumulative
    };
    // The rows build on each other. Starting from 2 and 3, width 4 gives 4 * 3 = 12, then height 5
    // gives 4 * 5 = 20. Writing 5 again leaves the count at 2, and width 1 gives 1 * 5 = 5.
    const Step steps[] = {
        {"width changes", &width, 4, 12, "area 12", 1},
        {"height changes", &height, 5, 20, "area 20", 2},
        {"equal write changes nothing", &height, 5, 20, "area 20", 2},
        {"width changes again", &width, 1, 5, "area 5", 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        *step.written = step.value;
        EXPECT_EQ(area.value(), step.area);
        EXPECT_EQ(label.value(), step.label);
        EXPECT_EQ(labelChanges.count, step.labelChanges);
    }
    EXPECT_TRUE(area.hasBinding());
    EXPECT_TRUE(label.hasBinding());
}

TEST(PropertyBinding, DiamondEndsConsistent)
{
    OrvProperty<int> a(1);
    OrvProperty<int> b([&] { return a.value() + 1; });
    OrvProperty<int> c([&] { return a.value() + b.value(); });
    std::vector<int> seen;
    auto notifier = c.addNotifier([&] { seen.push_back(c.value()); });
    // c depends on a both directly and through b. With a at 10, b becomes 11 and c 10 + 11 = 21.
    a = 10;
    EXPECT_EQ(b.value(), 11);
    EXPECT_EQ(c.value(), 21);
    ASSERT_FALSE(seen.empty());
    // Only the last notification is checked. An intermediate one is tolerated, such as 10 + 2 = 12
    // if c is evaluated before b has followed.
    EXPECT_EQ(seen.back(), 21);
}

TEST(PropertyBinding, WriteRemovesTheBinding)
{
    OrvProperty<int> source(1);
    OrvProperty<int> target;
    target.setBinding([&] { return source.value() * 10; });
    ASSERT_EQ(target.value(), 10);

    target = 5;
    EXPECT_FALSE(target.hasBinding());
    source = 2;
    EXPECT_EQ(target.value(), 5) << "the removed binding must not run again";
}

TEST(PropertyBinding, EqualWriteRemovesTheBindingButNotifiesNothing)
{
    OrvProperty<int> source(1);
    OrvProperty<int> target([&] { return source.value(); });
    ChangeCounter changes(target);
    // The binding has already made the value 1, so this write changes only who controls it: the
    // binding goes, the value stays and the counter remains at 0.
    target = 1;
    EXPECT_FALSE(target.hasBinding());
    EXPECT_EQ(changes.count, 0);
}

TEST(PropertyBinding, SetAndTakeBinding)
{
    OrvProperty<int> source(3);
    OrvProperty<int> target(7);
    ChangeCounter changes(target);

    // Installing a binding evaluates it at once: 3 + 1 replaces the stored 7 and counts as a
    // change. The binding that was replaced is returned, and it is null because there was none.
    OrvPropertyBinding<int> previous = target.setBinding([&] { return source.value() + 1; });
    EXPECT_TRUE(previous.isNull());
    EXPECT_EQ(target.value(), 4);
    EXPECT_EQ(changes.count, 1);

    previous = target.setBinding([&] { return source.value() + 2; });
    EXPECT_FALSE(previous.isNull());
    EXPECT_EQ(target.value(), 5);

    OrvPropertyBinding<int> taken = target.takeBinding();
    EXPECT_FALSE(taken.isNull());
    EXPECT_FALSE(target.hasBinding());
    source = 100;
    EXPECT_EQ(target.value(), 5) << "taking the binding keeps the value";

    // A taken binding can be installed again and follows its sources anew.
    target.setBinding(taken);
    // The source became 100 while the binding was detached, so reinstalling it evaluates to 100 +
    // 2.
    EXPECT_EQ(target.value(), 102);
    source = 0;
    EXPECT_EQ(target.value(), 2);

    // A binding that gives the stored value changes nothing.
    const int before = changes.count;
    target.setBinding([] { return 2; });
    EXPECT_EQ(changes.count, before);
}

TEST(PropertyBinding, DependenciesFollowTheLastEvaluation)
{
    OrvProperty<bool> useFirst(true);
    OrvProperty<int> first(1);
    OrvProperty<int> second(2);
    OrvProperty<int> chosen([&] { return useFirst.value() ? first.value() : second.value(); });
    int evaluations = 0;
    // Runs on reported changes of chosen, so the counter holds those.
    auto notifier = chosen.addNotifier([&] { ++evaluations; });

    useFirst = false;
    EXPECT_EQ(chosen.value(), 2);
    // Switching to the second source changed the value from 1 to 2 and was itself reported, so the
    // count starts over.
    evaluations = 0;
    first = 50; // no longer read by the binding
    EXPECT_EQ(evaluations, 0);
    second = 60;
    EXPECT_EQ(chosen.value(), 60);
    EXPECT_EQ(evaluations, 1);
}

TEST(PropertyBinding, LoopIsWarnedAboutAndStops)
{
    struct Case
    {
        const char *what;
        void (*build)(OrvProperty<int> &a, OrvProperty<int> &b);
    };
    const Case cases[] = {
        {"binding reads its own property",
         [](OrvProperty<int> &a, OrvProperty<int> &) { a.setBinding([&a] { return a.value() + 1; }); }},
        {"two bindings read each other",
         [](OrvProperty<int> &a, OrvProperty<int> &b) {
             a.setBinding([&b] { return b.value() + 1; });
             b.setBinding([&a] { return a.value() + 1; });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        OrvProperty<int> a(0);
        OrvProperty<int> b(0);
        c.build(a, b); // returning at all is the point
        EXPECT_GE(log.count(OrvBindingLoopWarning), 1);
        for (const std::string &warning : log.warnings())
            EXPECT_EQ(warning, OrvBindingLoopWarning);
        a.takeBinding();
        b.takeBinding();
    }
}

TEST(PropertyNotifier, RunsAfterEveryChangeUntilDestroyed)
{
    OrvProperty<int> p(0);
    std::vector<int> seen;
    // Held through a pointer so that the test can destroy it at a chosen moment, while the
    // property lives on.
    auto notifier = std::make_unique<OrvPropertyNotifier>(p.addNotifier([&] { seen.push_back(p.value()); }));

    struct Write
    {
        int value;
        bool notifies;
    };
    // Each row is compared with the value the previous row left, starting from 0. The sequence 1,
    // 1, 2, 2, 2, 0 therefore notifies three times, with 1, 2 and 0.
    const Write writes[] = {{1, true}, {1, false}, {2, true}, {2, false}, {2, false}, {0, true}};
    std::vector<int> expected;
    for (const Write &w : writes) {
        SCOPED_TRACE(w.value);
        p = w.value;
        if (w.notifies)
            expected.push_back(w.value);
        EXPECT_EQ(seen, expected);
    }

    EXPECT_TRUE(notifier->isAttached());
    notifier.reset();
    p = 42;
    EXPECT_EQ(seen, expected);
}

TEST(PropertyNotifier, MovedNotifierStaysAttached)
{
    OrvProperty<int> p;
    int runs = 0;
    OrvPropertyNotifier kept;
    EXPECT_FALSE(kept.isAttached());
    {
        OrvPropertyNotifier temporary = p.onValueChanged([&] { ++runs; });
        // The attachment moves to the outer notifier, so the end of the temporary at the closing
        // brace must not detach the handler.
        kept = std::move(temporary);
    }
    p = 1;
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(kept.isAttached());
}

TEST(PropertyNotifier, HandlersMayDetachThemselvesAndOthers)
{
    OrvProperty<int> p;
    std::vector<std::string> order;
    // Declared before any handler is added, because the first handler refers to two of them by
    // reference.
    OrvPropertyNotifier first, second, third;
    first = p.addNotifier([&] {
        order.push_back("first");
        // The handler detaches itself while it is running and still uses its captures on the next
        // line, so they have to stay alive until it returns.
        first.reset();  // itself
        second.reset(); // the next one
    });
    second = p.addNotifier([&] { order.push_back("second"); });
    third = p.addNotifier([&] { order.push_back("third"); });

    p = 1;
    // The second handler was attached when the write began but is detached before its turn, so it
    // must be skipped without the third being lost.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    order.clear();
    p = 2;
    EXPECT_EQ(order, (std::vector<std::string>{"third"}));
}

TEST(PropertyNotifier, DetachedWhenThePropertyGoesFirst)
{
    // Both are declared outside the inner scope so that they outlive the property they are
    // attached to.
    OrvPropertyNotifier notifier;
    OrvPropertyObserver observer([] {});
    {
        OrvProperty<int> p;
        notifier = p.addNotifier([] {});
        observer.setSource(OrvBindable<int>(&p));
        EXPECT_TRUE(notifier.isAttached());
        EXPECT_TRUE(observer.isAttached());
    }
    EXPECT_FALSE(notifier.isAttached());
    EXPECT_FALSE(observer.isAttached());
    // The source is reset to null, so the observer keeps no pointer to the destroyed property.
    EXPECT_EQ(observer.source(), nullptr);
}

// What the plain-function observer callback saw: (observer, source) pairs.
std::vector<std::pair<OrvPropertyObserver *, OrvUntypedPropertyData *>> g_observed;
// A plain function cannot capture anything, so it reports through a global that its test clears
// before use.
void recordObservation(OrvPropertyObserver *observer, OrvUntypedPropertyData *source)
{
    g_observed.emplace_back(observer, source);
}

TEST(PropertyObserver, ReportsChangesOfItsSourceUntilDestroyed)
{
    g_observed.clear();
    OrvProperty<int> p(1);
    const OrvUntypedBindable bindable = OrvBindable<int>(&p);

    // Kept on the heap, as a host keeps observer records that must not move.
    auto observer = std::make_unique<OrvPropertyObserver>(&recordObservation);
    ASSERT_TRUE(bindable.observe(observer.get()));
    EXPECT_EQ(observer->source(), &p);

    p = 2;
    p = 2;
    p = 3;
    // Three writes but two reports, because the second 2 equals the stored value.
    ASSERT_EQ(g_observed.size(), 2u);
    for (const auto &[who, source] : g_observed) {
        EXPECT_EQ(who, observer.get());
        EXPECT_EQ(source, &p);
    }

    observer.reset();
    p = 4;
    EXPECT_EQ(g_observed.size(), 2u);
}

TEST(PropertyObserver, FunctionObserverSeesBindingChanges)
{
    OrvProperty<int> source(1);
    OrvProperty<int> bound([&] { return source.value() * 2; });
    int changes = 0;
    OrvPropertyObserver observer([&] { ++changes; });
    observer.setSource(OrvBindable<int>(&bound));

    // The observer watches the bound property, not the one written here: 1 to 2 at the source
    // moves it from 2 to 4, one change.
    source = 2;
    EXPECT_EQ(changes, 1);
    observer.setSource(OrvUntypedBindable()); // an invalid handle detaches
    EXPECT_FALSE(observer.isAttached());
    // The binding still follows its source and yields 6, but the detached observer no longer hears
    // of it.
    source = 3;
    EXPECT_EQ(changes, 1);
}

// A publisher-like class whose bindable member another class hands out.
class Engine
{
public:
    Engine()
    {
        // The handler captures this, so an Engine must not be moved or copied. The notifier is
        // declared after the property and the list, so it is destroyed before both.
        m_blockWatcher = m_blockUpdates.addNotifier([this] { blockChanges.push_back(m_blockUpdates.value()); });
    }
    bool blockUpdates() const { return m_blockUpdates.value(); }
    void setBlockUpdates(bool block) { m_blockUpdates.setValue(block); }
    OrvBindable<bool> bindableBlockUpdates() { return &m_blockUpdates; }

    std::vector<bool> blockChanges;

private:
    OrvProperty<bool> m_blockUpdates{false};
    OrvPropertyNotifier m_blockWatcher;
};

// Holds no property of its own and passes on the engine's handle, so the engine has to outlive it
// and whatever handles it gave out.
class Facade
{
public:
    explicit Facade(Engine *engine) : m_engine(engine) {}
    OrvBindable<bool> bindableBlockUpdates() { return m_engine->bindableBlockUpdates(); }

private:
    Engine *m_engine;
};

TEST(Bindable, BindingThroughAHandleLivesOnTheMember)
{
    Engine engine;
    Facade facade(&engine);
    OrvProperty<bool> paused(false);

    OrvBindable<bool> handle = facade.bindableBlockUpdates();
    ASSERT_TRUE(handle.isValid());
    // paused is false and so is the member, so installing the binding records no change; the list
    // checked below starts with true.
    handle.setBinding([&] { return paused.value(); });
    EXPECT_TRUE(handle.hasBinding());
    EXPECT_TRUE(engine.bindableBlockUpdates().hasBinding()) << "the binding is the member's";

    paused = true;
    EXPECT_TRUE(engine.blockUpdates());
    EXPECT_TRUE(handle.value());
    paused = false;
    EXPECT_FALSE(engine.blockUpdates());
    EXPECT_EQ(engine.blockChanges, (std::vector<bool>{true, false}));

    // The owner's setter removes the binding, which every handle sees.
    engine.setBlockUpdates(true);
    // A new handle is fetched here and it too reports no binding, since that state belongs to the
    // property and not to the handle.
    EXPECT_FALSE(facade.bindableBlockUpdates().hasBinding());
    paused = false;
    EXPECT_TRUE(engine.blockUpdates());
}

TEST(Bindable, UntypedHandle)
{
    OrvProperty<int> count(5);
    const OrvUntypedBindable untyped = OrvBindable<int>(&count);
    ASSERT_TRUE(untyped.isValid());
    EXPECT_EQ(untyped.metaType(), OrvMetaType::fromType<int>());
    EXPECT_EQ(untyped.value().toInt(), 5);

    // The variant holds a string, which is converted to the property's int. Text that is no number
    // is refused with false, and the 12 stays.
    EXPECT_TRUE(untyped.setValue(OrvVariant(OrvString("12"))));
    EXPECT_EQ(count.value(), 12);
    EXPECT_FALSE(untyped.setValue(OrvVariant(OrvString("twelve"))));
    EXPECT_EQ(count.value(), 12);

    int notified = 0;
    auto notifier = untyped.addNotifier([&] { ++notified; });
    count = 13;
    EXPECT_EQ(notified, 1);

    // Back to a typed handle only for the right type.
    EXPECT_TRUE(OrvBindable<int>(untyped).isValid());
    EXPECT_FALSE(OrvBindable<double>(untyped).isValid());

    // A default-built handle points at no property. Each operation below answers with an invalid,
    // false or default result, so callers may use it without checking first.
    const OrvUntypedBindable invalid;
    OrvPropertyObserver observer([] {});
    EXPECT_FALSE(invalid.isValid());
    EXPECT_FALSE(invalid.metaType().isValid());
    EXPECT_FALSE(invalid.observe(&observer));
    EXPECT_FALSE(invalid.addNotifier([] {}).isAttached());
    EXPECT_FALSE(invalid.value().isValid());
    EXPECT_FALSE(OrvBindable<int>().hasBinding());
    EXPECT_EQ(OrvBindable<int>().value(), 0);
}

} // namespace
