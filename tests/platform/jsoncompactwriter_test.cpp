// Compact text written piece by piece.
#include "platform/json/orvjson.h"
#include "platform/json/orvjsoncompactwriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks that text built call by call through OrvJsonCompactWriter equals, byte for byte, what
// OrvJsonDocument::serialize gives for the same value in Compact mode. Sample values are
// serialized whole for the expected text, then written again with zero to three levels of
// containers opened by hand, with and without passing items as finished text. Size is compared
// before take(), because take() leaves the writer empty. A second test reuses one writer after
// take().
std::string compact(const OrvJsonValue &value)
{
    return OrvJsonDocument::serialize(value, OrvJsonDocument::Compact).toStdString();
}

// The compact text of a container's items, without its brackets.
std::string itemsText(const OrvJsonValue &container)
{
    // Needs an array or object, since the first and last byte are dropped as brackets: [1,2] gives
    // 1,2 and {} gives an empty text.
    const std::string text = compact(container);
    return text.substr(1, text.size() - 2);
}

// Writes `value` through the writer, opening every container of the first
// `piecewise` levels piece by piece and handing deeper ones over whole. With
// `asText`, the items of the deepest opened containers but the first go
// over as text already written.
void writePiecewise(OrvJsonCompactWriter &writer, const OrvJsonValue &value, int piecewise, bool asText)
{
    // Holds only at the last level being opened. The recursion passes asText on unchanged and
    // counts piecewise down, so with piecewise 3 it turns true two levels further in.
    const bool restAsText = asText && piecewise == 1;
    if (piecewise > 0 && value.isObject()) {
        writer.beginObject();
        const OrvJsonObject object = value.toObject();
        OrvJsonObject rest;
        bool first = true;
        for (const OrvJsonObject::Member &member : object) {
            const bool toRest = restAsText && !first;
            first = false;
            if (toRest) {
                rest.insert(member.key, member.value);
            } else if (member.value.isUndefined()) {
                // Key and value go over in one call, so the writer can see that the value is
                // undefined before it writes the key.
                writer.member(member.key.utf8View(), member.value);
            } else {
                writer.key(member.key.utf8View());
                writePiecewise(writer, member.value, piecewise - 1, asText);
            }
        }
        // Runs even when nothing was collected, so an empty text must add neither a comma nor
        // anything else.
        writer.items(itemsText(rest));
        writer.endObject();
    } else if (piecewise > 0 && value.isArray()) {
        writer.beginArray();
        OrvJsonArray rest;
        bool first = true;
        for (const OrvJsonValue &element : value.toArray()) {
            // For [1,2,3] at the last opened level, 1 is written as a value and the rest goes over
            // as 2,3, which leaves the comma between them to the writer.
            if (restAsText && !first)
                rest.append(element);
            else
                writePiecewise(writer, element, piecewise - 1, asText);
            first = false;
        }
        writer.items(itemsText(rest));
        writer.endArray();
    } else {
        // Reached by scalars at any level, and by containers once piecewise is down to 0.
        writer.value(value);
    }
}

std::vector<OrvJsonValue> suiteValues()
{
    const std::filesystem::path dir = std::filesystem::path(ORV_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
    std::vector<OrvJsonValue> values;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("y_", 0) != 0)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        values.push_back(OrvJsonValue::fromJson(bytes.str()));
    }
    return values;
}

} // namespace

TEST(JsonCompactWriterTest, WritesWhatTheWriterWritesAtEveryDepth)
{
    std::vector<OrvJsonValue> values = suiteValues();
    // With too few samples the loop below would pass having compared next to nothing.
    ASSERT_GT(values.size(), 50u) << "suite not found under " << ORV_TEST_DATA_DIR;
    OrvJsonArray undefinedElement{1, OrvJsonValue(OrvJsonValue::Undefined), 3};
    // Undefined members stand first, last and alone, where a misplaced comma would show.
    values.push_back(OrvJsonObject{
        {"a", OrvJsonValue(OrvJsonValue::Undefined)}, {"b", 1}, {"c", OrvJsonValue(OrvJsonValue::Undefined)}});
    values.push_back(OrvJsonObject{{"only", OrvJsonValue(OrvJsonValue::Undefined)}});
    values.push_back(OrvJsonObject{{"x", undefinedElement}, {"", OrvJsonObject()}, {"e", OrvJsonArray()}});
    values.push_back(OrvJsonObject{{"\"\\\n\x01 \xc3\xa9", "\xf0\x9f\x98\x80"},
                                   {"\x7f", OrvJsonArray{OrvJsonObject{{"k", true}}, OrvJsonArray{}}}});
    values.push_back(OrvJsonArray{OrvJsonObject(), OrvJsonArray{OrvJsonArray{}, OrvJsonObject{{"z", OrvJsonValue()}}},
                                  0.1, -0.0, 1e300});
    for (const OrvJsonValue &value : values) {
        const std::string expected = compact(value);
        SCOPED_TRACE(expected);
        for (int piecewise = 0; piecewise <= 3; ++piecewise) {
            for (const bool asText : {false, true}) {
                OrvJsonCompactWriter writer;
                writePiecewise(writer, value, piecewise, asText);
                EXPECT_EQ(writer.size(), expected.size());
                EXPECT_EQ(writer.take().toStdString(), expected)
                    << "opened " << piecewise << " levels"
                    << (asText ? ", the deepest items but the first as text" : "");
            }
        }
    }
}

TEST(JsonCompactWriterTest, TakeStartsAfresh)
{
    OrvJsonCompactWriter writer;
    writer.beginArray();
    writer.value(1);
    writer.endArray();
    EXPECT_EQ(writer.take().toStdString(), "[1]");
    EXPECT_EQ(writer.size(), 0u);
    // Any nesting or separator state kept from the array would change the text expected below.
    writer.beginObject();
    writer.member("k", 2);
    writer.endObject();
    EXPECT_EQ(writer.take().toStdString(), R"({"k":2})");
}
