/*
 * Checks the registry that gives C++ types their ids, names and converters, and the variants that
 * rely on it. Built-in types have fixed ids, user types get theirs from orvRegisterMetaType or by
 * declaration, and types known to neither stay invalid. Ids and converters are shared by the whole
 * process, so the tests use separate types or names of their own wherever one registration could
 * disturb another. The later tests cover values whose copy throws, converters that are added,
 * replaced and read across threads, and several threads registering one type at once.
 */
#include "platform/json/orvjson.h"
#include "platform/values/orvmetatype.h"
#include "platform/values/orvvariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two tests register this type under the same name, which works because registering it again
// returns the existing id. The equality operator is what lets values taken out of a variant be
// compared.
struct Point
{
    int x = 0;
    int y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

// Must stay unregistered throughout this program, or the test of unknown types fails.
struct NeverRegistered
{
};

// A value whose copy throws while `armed`, and which has no move of its own.
struct ThrowingCopy
{
    ThrowingCopy() = default;
    explicit ThrowingCopy(int v) : value(v) {}
    // Declaring this copy constructor suppresses the implicit move constructor, so std::move on a
    // ThrowingCopy ends up here and throws while armed.
    ThrowingCopy(const ThrowingCopy &other) : value(other.value)
    {
        if (armed)
            throw std::runtime_error("copy");
    }
    ThrowingCopy &operator=(const ThrowingCopy &) = default;
    bool operator==(const ThrowingCopy &other) const { return value == other.value; }
    int value = 0;
    // One flag for all instances. A test that sets it has to clear it again before it copies a
    // value for its own checks.
    static inline bool armed = false;
};

struct Declared
{
    std::string text;
    friend bool operator==(const Declared &, const Declared &) = default;
};

} // namespace

ORV_DECLARE_METATYPE(Declared, "MetaTypeTest::Declared")

namespace {

TEST(MetaType, BuiltinTypesHaveFixedIdsAndNames)
{
    struct Case
    {
        OrvMetaType type;
        int id;
        const char *name;
    };
    // The const int & row expects the plain int entry: const and reference do not make a type of
    // their own.
    const Case cases[] = {
        {OrvMetaType::fromType<void>(), OrvMetaType::Void, "void"},
        {OrvMetaType::fromType<bool>(), OrvMetaType::Bool, "bool"},
        {OrvMetaType::fromType<int>(), OrvMetaType::Int, "int"},
        {OrvMetaType::fromType<const int &>(), OrvMetaType::Int, "int"},
        {OrvMetaType::fromType<double>(), OrvMetaType::Double, "double"},
        {OrvMetaType::fromType<OrvString>(), OrvMetaType::String, "OrvString"},
        {OrvMetaType::fromType<OrvByteArray>(), OrvMetaType::ByteArray, "OrvByteArray"},
        {OrvMetaType::fromType<OrvVariant>(), OrvMetaType::Variant, "OrvVariant"},
        {OrvMetaType::fromType<OrvVariantList>(), OrvMetaType::VariantList, "OrvVariantList"},
        {OrvMetaType::fromType<OrvVariantMap>(), OrvMetaType::VariantMap, "OrvVariantMap"},
        {OrvMetaType::fromType<OrvJsonValue>(), OrvMetaType::JsonValue, "OrvJsonValue"},
        {OrvMetaType::fromType<OrvJsonObject>(), OrvMetaType::JsonObject, "OrvJsonObject"},
        {OrvMetaType::fromType<OrvJsonArray>(), OrvMetaType::JsonArray, "OrvJsonArray"},
        {OrvMetaType::fromType<OrvObject *>(), OrvMetaType::ObjectStar, "OrvObject*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.type.isValid());
        EXPECT_EQ(c.type.id(), c.id);
        EXPECT_STREQ(c.type.name(), c.name);
        // Name and id must both lead back to the same entry, so id, name and type can each be used
        // as the starting point.
        EXPECT_EQ(OrvMetaType::fromName(c.name).id(), c.id);
        EXPECT_EQ(OrvMetaType(c.id).id(), c.id);
    }
    EXPECT_TRUE(OrvMetaType::fromType<OrvObject *>().flags() & OrvMetaType::PointerToOrvObject);
}

TEST(MetaType, UnknownTypesAreInvalidWithIdZero)
{
    EXPECT_FALSE(OrvMetaType::fromType<NeverRegistered>().isValid());
    EXPECT_EQ(OrvMetaType::fromType<NeverRegistered>().id(), 0);
    // An invalid type has a null name, not an empty string, so callers must check before printing
    // it.
    EXPECT_EQ(OrvMetaType::fromType<NeverRegistered>().name(), nullptr);
    EXPECT_FALSE(OrvMetaType::fromName("NoSuchType").isValid());
    EXPECT_FALSE(OrvMetaType(999999).isValid());
    // Wrapping a value of an unknown type yields an invalid variant; the value is dropped without
    // an exception.
    EXPECT_FALSE(OrvVariant::fromValue(NeverRegistered{}).isValid());
}

TEST(MetaType, UserTypesRegisterOnceAndCarryValues)
{
    const OrvMetaType point = orvRegisterMetaType<Point>("MetaTypeTest::Point");
    EXPECT_GE(point.id(), OrvMetaType::User);
    // Registering again is harmless and keeps the id, so code that needs the type can register it
    // without asking whether someone already did.
    EXPECT_EQ(orvRegisterMetaType<Point>("MetaTypeTest::Point").id(), point.id());
    EXPECT_EQ(OrvMetaType::fromType<Point>().id(), point.id());
    EXPECT_EQ(OrvMetaType::fromName("MetaTypeTest::Point").id(), point.id());

    const OrvVariant v = OrvVariant::fromValue(Point{3, 4});
    EXPECT_STREQ(v.typeName(), "MetaTypeTest::Point");
    EXPECT_EQ(v.value<Point>(), (Point{3, 4}));
    EXPECT_EQ(v, OrvVariant::fromValue(Point{3, 4}));
    // Variants of a user type compare by content: {3, 4} and {3, 5} have the same type but differ
    // in y.
    EXPECT_FALSE(v == OrvVariant::fromValue(Point{3, 5}));

    // Declared types register themselves on first use.
    EXPECT_STREQ(OrvMetaType::fromType<Declared>().name(), "MetaTypeTest::Declared");
    EXPECT_EQ(OrvVariant::fromValue(Declared{"long enough to live on the heap, not inline"}).value<Declared>().text,
              "long enough to live on the heap, not inline");
}

// Moving a variant never throws (it is noexcept): a value whose copy may
// throw is not kept inline, so its move does not copy it.
TEST(MetaType, VariantOfAValueWhoseCopyThrowsMovesWithoutCopying)
{
    orvRegisterMetaType<ThrowingCopy>("MetaTypeTest::ThrowingCopy");
    OrvVariant held = OrvVariant::fromValue(ThrowingCopy{7});
    // Armed only once the value is inside the variant, since getting it there may copy it. From
    // here on any copy throws, and an exception leaving the noexcept move would end the program.
    ThrowingCopy::armed = true;
    OrvVariant moved(std::move(held));
    OrvVariant assigned;
    assigned = std::move(moved);
    // Copying the variant has to copy the value, so this is the one step that must throw. It also
    // proves that the flag was active during the moves above.
    EXPECT_THROW(OrvVariant copy(assigned), std::runtime_error) << "a copy still copies";
    // Has to come before the next check, because value() hands back a ThrowingCopy by value.
    ThrowingCopy::armed = false;
    EXPECT_EQ(assigned.value<ThrowingCopy>().value, 7);
    // The variant that was moved from reads as invalid, not as a leftover of the old type.
    EXPECT_FALSE(held.isValid());
}

TEST(MetaType, UserConvertersJoinTheTable)
{
    const OrvMetaType point = orvRegisterMetaType<Point>("MetaTypeTest::Point");
    const int string = OrvMetaType::fromType<OrvString>().id();
    // These two checks need a Point without converters. A test running earlier that registered one
    // for Point would break them, as converters belong to the process and not to the test.
    EXPECT_FALSE(OrvMetaType::canConvert(point, OrvMetaType::fromType<OrvString>()));
    EXPECT_FALSE(OrvMetaType::hasRegisteredConverterFrom(point.id()));
    OrvMetaType::registerConverter<Point, OrvString>(
        [](const Point &p) { return OrvString::number(p.x) + OrvString(",") + OrvString::number(p.y); });
    EXPECT_TRUE(OrvMetaType::canConvert(point, OrvMetaType::fromType<OrvString>()));
    // toString() goes through the function registered just above: Point{1, 2} gives "1", a comma
    // and "2".
    EXPECT_EQ(OrvVariant::fromValue(Point{1, 2}).toString(), OrvString("1,2"));
    // Known from the source's side only, and as itself only.
    EXPECT_TRUE(OrvMetaType::hasRegisteredConverterFrom(point.id()));
    EXPECT_TRUE(OrvMetaType::hasRegisteredConverter(point.id(), string));
    // An id that belongs to no type is simply not found as a target.
    EXPECT_FALSE(OrvMetaType::hasRegisteredConverter(point.id(), -1));
    EXPECT_FALSE(OrvMetaType::hasRegisteredConverter(point.id(), OrvMetaType::Int));
    // Text is the target of the converter, and being a target does not count as having a
    // converter.
    EXPECT_FALSE(OrvMetaType::hasRegisteredConverterFrom(string));
}

// Many converters (the table grows several times), a replaced one, and
// readers converting on other threads while more are registered.
TEST(MetaType, ConvertersGrowReplaceAndAreReadWhileRegistered)
{
    struct Tag
    {
        int v = 0;
    };
    const OrvMetaType tag = orvRegisterMetaType<Tag>("MetaTypeTest::Tag");
    const OrvMetaType string = OrvMetaType::fromType<OrvString>();
    // Registered before the readers start, so they find a converter from their first pass on.
    OrvMetaType::registerConverter<Tag, OrvString>(
        [](const Tag &t) { return OrvString("first ") + OrvString::number(t.v); });
    EXPECT_EQ(OrvVariant::fromValue(Tag{1}).toString(), OrvString("first 1"));

    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const OrvString text = OrvVariant::fromValue(Tag{7}).toString();
                // Both texts are correct, because a reader may run before or after the
                // replacement. Anything else, such as an empty text from a failed lookup, counts
                // as a mismatch. Failures are counted and checked after the join, which keeps the
                // loop free of test macros.
                if (text != OrvString("first 7") && text != OrvString("second 7"))
                    mismatches.fetch_add(1);
            }
        });
    }
    // Converters between types of their own, enough to outgrow the table.
    for (int i = 0; i < 300; ++i)
        OrvMetaType::registerConverterFunction(OrvMetaType::User + 100000 + i, OrvMetaType::Int,
                                               [i](const void *, void *to) {
                                                   *static_cast<int *>(to) = i;
                                                   return true;
                                               });
    // Same pair of types as the first converter, so it takes that one's place.
    OrvMetaType::registerConverter<Tag, OrvString>(
        [](const Tag &t) { return OrvString("second ") + OrvString::number(t.v); });
    // Set after the replacement, so the readers stay active through both the growth and the swap.
    done.store(true);
    // The readers hold references to done and mismatches, so they must end before these go out of
    // scope.
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(OrvVariant::fromValue(Tag{2}).toString(), OrvString("second 2"));
    EXPECT_TRUE(OrvMetaType::canConvert(tag, string));
    // Registering a conversion from Tag to text says nothing about the way back.
    EXPECT_FALSE(OrvMetaType::canConvert(string, tag));
}

TEST(MetaType, ConcurrentRegistrationGivesOneId)
{
    struct Raced
    {
        int v = 0;
    };
    // Sized in advance, with one element per thread. No two threads write the same element and the
    // vector does not reallocate, so no lock is needed.
    std::vector<int> ids(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&ids, i] { ids[size_t(i)] = orvRegisterMetaType<Raced>("MetaTypeTest::Raced").id(); });
    for (auto &t : threads)
        t.join();
    // Whichever thread wins the race, the others must get its id and not a second one.
    for (int id : ids)
        EXPECT_EQ(id, ids[0]);
}

} // namespace
