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

namespace {

OrvJsonValue jsonIn(const OrvVariant &v)
{
    return OrvJsonValue::fromVariant(v);
}

TEST(JsonPassThroughTest, GivesWhatTheConversionThroughVariantsGives)
{
    ChannelHarness harness;
    OrvMetaObjectPublisher &publisher = harness.publisher();
    const std::filesystem::path dir = std::filesystem::path(ORV_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("y_"))
            continue;
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const OrvJsonValue value = OrvJsonValue::fromJson(bytes.str());
        ASSERT_FALSE(value.isUndefined());
        // The top-level value, and each element or member of a container
        // (a parameter gets one argument of the message).
        std::vector<OrvJsonValue> arguments{value};
        for (const OrvJsonValue &element : value.toArray())
            arguments.push_back(element);
        for (const auto &member : value.toObject())
            arguments.push_back(member.value);
        for (const OrvJsonValue &argument : arguments) {
            for (const int target : {int(OrvMetaType::JsonValue), int(OrvMetaType::JsonObject), int(OrvMetaType::JsonArray)}) {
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
    EXPECT_GT(checked, 200) << "suite not found under " << ORV_TEST_DATA_DIR;
}

} // namespace
