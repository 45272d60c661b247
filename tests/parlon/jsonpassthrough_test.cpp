// A JSON value offered to a JSON-typed parameter of its kind is passed as it
// is. It must be the very value the conversion through variants gives, for
// every valid text of the conformance suite.
#include "publisher/orvmetaobjectpublisher.h"
#include "tests/support/describedobjects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Unpacks a variant to a plain JSON value, so that results held as JsonValue, JsonObject or
// JsonArray compare alike. The held type is lost on the way, which is why the first test checks
// typeId() separately.
OrvJsonValue jsonIn(const OrvVariant &v) { return OrvJsonValue::fromVariant(v); }

// The values of every valid text of the suite: each top-level value and each
// element or member of it (a parameter gets one argument of a message).
std::vector<std::pair<std::string, OrvJsonValue>> suiteValues()
{
    const std::filesystem::path dir = std::filesystem::path(ORV_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
    std::vector<std::pair<std::string, OrvJsonValue>> values;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The y_ prefix marks the texts that a parser must accept; the rest need not parse, so
        // they may have no value to compare.
        if (!name.starts_with("y_"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const OrvJsonValue value = OrvJsonValue::fromJson(bytes.str());
        // Non-fatal, since googletest's ASSERT_ macros cannot be used in a function that returns a
        // value. A text that fails is named and the loop goes on.
        EXPECT_FALSE(value.isUndefined()) << name;
        values.emplace_back(name, value);
        // Goes one level deep without checking the kind, so it counts on toArray() and toObject()
        // giving nothing to walk for other kinds. The text [[1]] yields [[1]] and [1], but not the
        // inner 1.
        for (const OrvJsonValue &element : value.toArray())
            values.emplace_back(name + " element", element);
        for (const auto &member : value.toObject())
            values.emplace_back(name + " member " + member.key.toStdString(), member.value);
    }
    return values;
}

TEST(JsonPassThroughTest, ArgumentsAreWhatTheConversionThroughVariantsGives)
{
    ChannelHarness harness;
    OrvMetaObjectPublisher &publisher = harness.publisher();
    int checked = 0;
    for (const auto &[name, argument] : suiteValues()) {
        SCOPED_TRACE(name);
        {
            // A scalar is checked once, as JsonValue; an object or array twice, also as its own
            // kind. The text [1,{}] gives three values and 2 + 1 + 2 = 5 checks.
            for (const int target :
                 {int(OrvMetaType::JsonValue), int(OrvMetaType::JsonObject), int(OrvMetaType::JsonArray)}) {
                if ((target == OrvMetaType::JsonObject && !argument.isObject())
                    || (target == OrvMetaType::JsonArray && !argument.isArray()))
                    continue;
                SCOPED_TRACE(OrvMetaType(target).name());
                // The conversion through variants, step by step.
                OrvVariant throughVariants = argument.toVariant();
                ASSERT_TRUE(throughVariants.convert(OrvMetaType(target)));
                const OrvVariant passed = publisher.toVariant(argument, target);
                ASSERT_EQ(passed.typeId(), target);
                EXPECT_EQ(jsonIn(passed), jsonIn(throughVariants));
                EXPECT_EQ(compact(jsonIn(passed)), compact(jsonIn(throughVariants)));
                ++checked;
            }
        }
    }
    // With no values the loops would pass without comparing anything, so an empty directory has to
    // fail here.
    EXPECT_GT(checked, 200) << "suite not found under " << ORV_TEST_DATA_DIR;
}

TEST(JsonPassThroughTest, ResultsAreWhatWrappingTheirVariantsGives)
{
    ChannelHarness harness;
    OrvMetaObjectPublisher &publisher = harness.publisher();
    int checked = 0;
    for (const auto &[name, value] : suiteValues()) {
        SCOPED_TRACE(name);
        OrvJsonValue throughVariants;
        OrvVariant result;
        // The typed result goes through wrapResult(), while the expected value is built from the
        // same data turned into a variant map or list first.
        if (value.isObject()) {
            throughVariants = publisher.wrapMap(value.toObject().toVariantMap(), nullptr, OrvString());
            result = OrvVariant(value.toObject());
        } else if (value.isArray()) {
            throughVariants = publisher.wrapList(value.toArray().toVariantList(), nullptr, OrvString());
            result = OrvVariant(value.toArray());
        } else {
            continue;
        }
        const OrvJsonValue wrapped = publisher.wrapResult(result, nullptr, OrvString());
        EXPECT_EQ(wrapped, throughVariants);
        EXPECT_EQ(compact(wrapped), compact(throughVariants));
        ++checked;
    }
    // Lower than the floor of the first test, as each value counts once here and scalars not at
    // all.
    EXPECT_GT(checked, 60) << "suite not found under " << ORV_TEST_DATA_DIR;
}

} // namespace
