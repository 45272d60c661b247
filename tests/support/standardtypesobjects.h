// A host whose members take and return standard C++ types and described
// structs, nested two levels, for the conversion tests in both directions
// and the generated TypeScript.
//
// StandardTypesHost (OrvObject):
//   results     text, textView, grid, triple, maybeEmpty, maybeList, counts,
//               lists, pairOf, tupleOf, timeout, shape, shapes, counter,
//               counters, sharedCounter, ownedCounter, noCounter
//   echoes      echo<T>, published as "echo" + a name per T, each recording
//               what it received in `received` (an OrvVariant of T)
//   property    shape (Shape, notify shapeChanged)
//   signal      labelsChanged(std::vector<std::string> labels)
//   future      later(): OrvFuture<std::map<std::string, Point>>, ready
//
// Thread safety: test objects for the thread that made them.
#pragma once

#include "platform/future/orvfuture.h"
#include "platform/object/orvobject.h"
#include "platform/values/orvvariant.h"

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

class TestCounter;

struct Point
{
    int x = 0;
    int y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};
ORV_DESCRIBE(Point).field<&Point::x>().field<&Point::y>();

struct Shape
{
    std::string name = "unnamed";
    std::vector<Point> points;
    std::optional<Point> center;
    std::map<std::string, Point> marks;
    friend bool operator==(const Shape &, const Shape &) = default;
};
ORV_DESCRIBE(Shape).field<&Shape::name>().field<&Shape::points>().field<&Shape::center>().field<&Shape::marks>();

// A struct met again inside itself.
struct Tree
{
    std::string label;
    std::vector<Tree> children;
    friend bool operator==(const Tree &, const Tree &) = default;
};
ORV_DESCRIBE(Tree).field<&Tree::label>().field<&Tree::children>();

// Owned by a shared pointer, so a client's reference to it can become one again.
class SharedCounter : public OrvObject, public std::enable_shared_from_this<SharedCounter>
{
    ORV_OBJECT(SharedCounter, OrvObject)
public:
    int value() const { return 5; }
};

class StandardTypesHost : public OrvObject
{
    ORV_OBJECT(StandardTypesHost, OrvObject)
public:
    enum class Level { Low = 1, High = 2 };

    explicit StandardTypesHost(OrvObject *parent = nullptr);
    ~StandardTypesHost() override;

    std::string text() const { return "h\u00e9llo"; }
    std::string_view textView() const { return "view"; }
    std::vector<std::vector<std::string>> grid() const { return {{"a", "b"}, {}}; }
    std::array<double, 3> triple() const { return {1.5, 2, -3}; }
    std::optional<int> maybeEmpty() const { return std::nullopt; }
    std::optional<std::vector<int>> maybeList() const { return std::vector<int>{1, 2}; }
    std::map<std::string, int> counts() const { return {{"b", 2}, {"a", 1}}; }
    std::unordered_map<std::string, std::vector<int>> lists() const { return {{"k", {7, 8}}}; }
    std::pair<int, std::string> pairOf() const { return {1, "one"}; }
    std::tuple<bool, double, std::optional<std::string>> tupleOf() const { return {true, 0.25, std::nullopt}; }
    std::chrono::milliseconds timeout() const { return std::chrono::seconds(2); }
    Shape shape() const { return m_shape; }
    void setShape(const Shape &shape);
    void shapeChanged();
    void labelsChanged(const std::vector<std::string> &labels);
    OrvFuture<std::map<std::string, Point>> later() const;
    std::vector<Shape> shapes() const;
    TestCounter *counter() const { return m_counter; }
    std::vector<TestCounter *> counters() const { return {m_counter, nullptr}; }
    std::shared_ptr<SharedCounter> sharedCounter() const { return m_shared; }
    std::unique_ptr<TestCounter> ownedCounter() const;
    std::shared_ptr<SharedCounter> noCounter() const { return nullptr; }

    template<typename T>
    T echo(const T &value)
    {
        received = OrvVariant::fromValue(value);
        ++calls;
        return value;
    }

    // Told apart by the JSON types they take.
    int pick(const std::vector<int> &) { return 1; }
    int pick(const std::vector<std::string> &) { return 2; }
    int pick(const Point &) { return 3; }

    OrvVariant received;
    int calls = 0;
    // The last object ownedCounter() handed over, which nothing else deletes.
    mutable TestCounter *lastOwned = nullptr;
    TestCounter *m_counter = nullptr;
    std::shared_ptr<SharedCounter> m_shared;

private:
    Shape m_shape;
};
