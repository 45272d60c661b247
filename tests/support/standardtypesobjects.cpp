/*
 * Builds the sample values of StandardTypesHost and publishes its members to reflection, so that
 * conversions can be tested on results and arguments alike. Plain methods return fixed samples,
 * while each echo stores its argument in received, counts the call and returns the value, which
 * lets a test compare what arrived with what went back. The shape property is the one piece of
 * sample data that a client can change, and its setter announces the change.
 */
#include "tests/support/standardtypesobjects.h"

#include "platform/object/orvreflect.h"
#include "tests/support/testobjects.h"

// The two counters differ in ownership: m_counter is a child of the host, while m_shared has no
// parent and lives as long as some shared pointer holds it.
StandardTypesHost::StandardTypesHost(OrvObject *parent)
    : OrvObject(parent), m_counter(new TestCounter(this)), m_shared(std::make_shared<SharedCounter>())
{
    // Every field gets a value other than its default, so a conversion that drops one shows up in
    // a comparison.
    m_shape.name = "square";
    m_shape.points = {{0, 0}, {0, 1}};
    m_shape.center = Point{1, 1};
    m_shape.marks = {{"corner", {2, 2}}};
}

StandardTypesHost::~StandardTypesHost() = default;

void StandardTypesHost::setShape(const Shape &shape)
{
    // The new shape is stored before the signal, so a receiver that reads the property sees it.
    // Setting an equal shape emits as well.
    m_shape = shape;
    shapeChanged();
}

void StandardTypesHost::shapeChanged() { orvEmit(this, &StandardTypesHost::shapeChanged); }

void StandardTypesHost::labelsChanged(const std::vector<std::string> &labels)
{
    orvEmit(this, &StandardTypesHost::labelsChanged, labels);
}

OrvFuture<std::map<std::string, Point>> StandardTypesHost::later() const
{
    // The future is finished before the caller gets it, so the result {"p": {5, 6}} needs no
    // promise to be completed.
    return orvMakeReadyFuture(std::map<std::string, Point>{{"p", {5, 6}}});
}

// The second element is all defaults: name "unnamed", no points or marks, and an empty center.
std::vector<Shape> StandardTypesHost::shapes() const { return {m_shape, Shape{}}; }

std::unique_ptr<TestCounter> StandardTypesHost::ownedCounter() const
{
    auto owned = std::make_unique<TestCounter>();
    // The raw pointer is noted before ownership moves to the caller. It does not keep the object
    // alive, and the next call overwrites it.
    lastOwned = owned.get();
    return owned;
}

ORV_REFLECT(SharedCounter).method<&SharedCounter::value>();

using H = StandardTypesHost;
using Duration = std::chrono::duration<double>;
// The pick overloads share one published name and return 1, 2 or 3, so the result tells which was
// chosen: a list of ints gives 1, a list of strings 2, a Point 3. The echo instantiations share
// one C++ name, so each is given a distinct published name.
ORV_REFLECT(StandardTypesHost)
    .signal<&H::shapeChanged>()
    .signal<&H::labelsChanged>({"labels"})
    .method<&H::later>()
    .method<&H::text>()
    .method<&H::textView>()
    .method<&H::grid>()
    .method<&H::triple>()
    .method<&H::maybeEmpty>()
    .method<&H::maybeList>()
    .method<&H::counts>()
    .method<&H::lists>()
    .method<&H::pairOf>()
    .method<&H::tupleOf>()
    .method<&H::timeout>()
    .method<&H::shapes>()
    .method<&H::counter>()
    .method<&H::counters>()
    .method<&H::sharedCounter>()
    .method<&H::ownedCounter>()
    .method<&H::noCounter>()
    .method<orvOverload<const std::vector<int> &>(&H::pick)>({"value"})
    .method<orvOverload<const std::vector<std::string> &>(&H::pick)>({"value"})
    .method<orvOverload<const Point &>(&H::pick)>({"value"})
    .method<&H::echo<std::string>>("echoText", {"value"})
    .method<&H::echo<std::vector<int>>>("echoInts", {"value"})
    .method<&H::echo<std::vector<std::vector<std::string>>>>("echoGrid", {"value"})
    .method<&H::echo<std::vector<unsigned char>>>("echoBytes", {"value"})
    .method<&H::echo<std::vector<double>>>("echoDoubles", {"value"})
    .method<&H::echo<std::array<double, 3>>>("echoTriple", {"value"})
    .method<&H::echo<std::optional<int>>>("echoMaybe", {"value"})
    .method<&H::echo<std::optional<std::vector<int>>>>("echoMaybeList", {"value"})
    .method<&H::echo<std::map<std::string, int>>>("echoCounts", {"value"})
    .method<&H::echo<std::unordered_map<std::string, std::vector<int>>>>("echoLists", {"value"})
    .method<&H::echo<OrvMap<OrvString, std::optional<short>>>>("echoShorts", {"value"})
    .method<&H::echo<std::pair<int, std::string>>>("echoPair", {"value"})
    .method<&H::echo<std::tuple<bool, double, std::optional<std::string>>>>("echoTuple", {"value"})
    .method<&H::echo<std::chrono::milliseconds>>("echoMilliseconds", {"value"})
    .method<&H::echo<std::chrono::seconds>>("echoSeconds", {"value"})
    .method<&H::echo<Duration>>("echoDuration", {"value"})
    .method<&H::echo<Point>>("echoPoint", {"value"})
    .method<&H::echo<Tree>>("echoTree", {"value"})
    .method<&H::echo<Shape>>("echoShape", {"value"})
    .method<&H::echo<std::vector<Shape>>>("echoShapes", {"value"})
    .method<&H::echo<std::vector<TestCounter *>>>("echoCounters", {"value"})
    .method<&H::echo<std::shared_ptr<SharedCounter>>>("echoShared", {"value"})
    .method<&H::echo<OrvList<OrvString>>>("echoStrings", {"value"})
    .method<&H::echo<std::vector<H::Level>>>("echoLevels", {"value"})
    .method<&H::echo<std::vector<OrvVariantMap>>>("echoVariantMaps", {"value"})
    .method<&H::echo<std::map<std::string, OrvJsonValue>>>("echoJsonValues", {"value"})
    .method<&H::echo<std::optional<OrvVariant>>>("echoMaybeVariant", {"value"})
    .method<&H::echo<double>>("echoDouble", {"value"})
    .method<&H::echo<float>>("echoFloat", {"value"})
    .property<&H::shape, &H::setShape>()
    .notify<&H::shapeChanged>()
    .enumeration<H::Level>({{"Low", H::Level::Low}, {"High", H::Level::High}});
