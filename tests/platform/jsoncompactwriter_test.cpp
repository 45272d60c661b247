// Compact text written piece by piece, and text handed over with the object
// it was written for.
#include "platform/json/orvjson.h"
#include "platform/json/orvjsoncompactwriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

std::string compact(const OrvJsonValue &value)
{
    return OrvJsonDocument::serialize(value, OrvJsonDocument::Compact).toStdString();
}

// Writes `value` through the writer, opening every container of the first
// `piecewise` levels piece by piece and handing deeper ones over whole.
void writePiecewise(OrvJsonCompactWriter &writer, const OrvJsonValue &value, int piecewise)
{
    if (piecewise > 0 && value.isObject()) {
        writer.beginObject();
        const OrvJsonObject object = value.toObject();
        for (const OrvJsonObject::Member &member : object) {
            if (member.value.isUndefined()) {
                writer.member(member.key.utf8View(), member.value);
                continue;
            }
            writer.key(member.key.utf8View());
            writePiecewise(writer, member.value, piecewise - 1);
        }
        writer.endObject();
    } else if (piecewise > 0 && value.isArray()) {
        writer.beginArray();
        for (const OrvJsonValue &element : value.toArray())
            writePiecewise(writer, element, piecewise - 1);
        writer.endArray();
    } else {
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
    ASSERT_GT(values.size(), 50u) << "suite not found under " << ORV_TEST_DATA_DIR;
    OrvJsonArray undefinedElement{1, OrvJsonValue(OrvJsonValue::Undefined), 3};
    values.push_back(OrvJsonObject{{"a", OrvJsonValue(OrvJsonValue::Undefined)}, {"b", 1}, {"c", OrvJsonValue(OrvJsonValue::Undefined)}});
    values.push_back(OrvJsonObject{{"only", OrvJsonValue(OrvJsonValue::Undefined)}});
    values.push_back(OrvJsonObject{{"x", undefinedElement}, {"", OrvJsonObject()}, {"e", OrvJsonArray()}});
    values.push_back(OrvJsonObject{{"\"\\\n\x01 \xc3\xa9", "\xf0\x9f\x98\x80"}, {"\x7f", OrvJsonArray{OrvJsonObject{{"k", true}}, OrvJsonArray{}}}});
    values.push_back(OrvJsonArray{OrvJsonObject(), OrvJsonArray{OrvJsonArray{}, OrvJsonObject{{"z", OrvJsonValue()}}}, 0.1, -0.0, 1e300});
    for (const OrvJsonValue &value : values) {
        const std::string expected = compact(value);
        SCOPED_TRACE(expected);
        for (int piecewise = 0; piecewise <= 3; ++piecewise) {
            OrvJsonCompactWriter writer;
            writePiecewise(writer, value, piecewise);
            EXPECT_EQ(writer.size(), expected.size());
            EXPECT_EQ(writer.take().toStdString(), expected) << "opened " << piecewise << " levels";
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
    writer.beginObject();
    writer.member("k", 2);
    writer.endObject();
    EXPECT_EQ(writer.take().toStdString(), R"({"k":2})");
}

TEST(JsonRememberedTextTest, IsGivenOnceForTheSameObjectInCompactFormOnly)
{
    const OrvJsonObject object{{"a", 1}, {"b", OrvJsonArray{2, 3}}};
    const std::string written = R"({"a":1,"b":[2,3]})";
    const OrvByteArray remembered("remembered");

    struct Step
    {
        const char *what;
        OrvJsonDocument::JsonFormat format;
        bool sameObject;
        bool remembered; // before the step
        std::string expected;
    };
    const Step steps[] = {
        {"an equal object in another block", OrvJsonDocument::Compact, false, false, written},
        {"the indented form", OrvJsonDocument::Indented, true, true,
         OrvJsonDocument(object).toJson(OrvJsonDocument::Indented).toStdString()},
        {"the object itself", OrvJsonDocument::Compact, true, true, "remembered"},
        {"the object again: the text was handed over", OrvJsonDocument::Compact, true, false, written},
    };
    OrvJsonObject equal;
    equal.insert("b", OrvJsonArray{2, 3});
    equal.insert("a", 1);
    ASSERT_EQ(equal, object);
    OrvJsonDocument::rememberCompactText(object, remembered);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const OrvJsonObject &subject = step.sameObject ? object : equal;
        EXPECT_EQ(OrvJsonDocument::isCompactTextRemembered(subject), step.remembered);
        EXPECT_EQ(OrvJsonDocument(subject).toJson(step.format).toStdString(), step.expected);
    }

    // A copy shares the block; a write to it moves it to a block of its own.
    OrvJsonDocument::rememberCompactText(object, remembered);
    OrvJsonObject changed = object;
    changed.insert("c", 4);
    EXPECT_EQ(compact(changed), R"({"a":1,"b":[2,3],"c":4})");
    const OrvJsonObject copy = object;
    EXPECT_EQ(compact(copy), "remembered");

    // Forgotten, or replaced by another object's text.
    OrvJsonDocument::rememberCompactText(object, remembered);
    OrvJsonDocument::forgetCompactText();
    EXPECT_EQ(compact(object), written);
    OrvJsonDocument::rememberCompactText(object, remembered);
    OrvJsonDocument::rememberCompactText(equal, OrvByteArray("other"));
    EXPECT_EQ(compact(object), written);
    EXPECT_EQ(compact(equal), "other");
    // An empty object has no block to be known by.
    OrvJsonDocument::rememberCompactText(OrvJsonObject(), remembered);
    EXPECT_FALSE(OrvJsonDocument::isCompactTextRemembered(OrvJsonObject()));
    EXPECT_EQ(compact(OrvJsonObject()), "{}");
    OrvJsonDocument::forgetCompactText();
}

TEST(JsonRememberedTextTest, IsKeptPerThread)
{
    const OrvJsonObject object{{"a", 1}};
    OrvJsonDocument::rememberCompactText(object, OrvByteArray("remembered"));
    std::string elsewhere;
    std::thread([&] { elsewhere = compact(object); }).join();
    EXPECT_EQ(elsewhere, R"({"a":1})");
    EXPECT_EQ(compact(object), "remembered");
}
