// Standard types and described structs as variants: their metatype names,
// their JSON forms both ways and the text conversions, without a channel.
#include "platform/json/orvjson.h"
#include "platform/values/orvvariant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A described struct for the conversions. The defaults of 1 apply to fields that the JSON leaves
// out, and the unit may be missing altogether.
struct Size
{
    unsigned width = 1;
    unsigned height = 1;
    std::optional<std::string> unit;
    // Needed to compare whole containers of sizes, which compare their elements one by one.
    friend bool operator==(const Size &, const Size &) = default;
};

// Wraps the value in an array of one element, since a document is built here from an array, and
// then cuts off the two brackets. The text "[90000]" gives "90000", so plain numbers and null can
// be compared as well.
std::string compactText(const OrvJsonValue &value)
{
    OrvJsonArray wrapper;
    wrapper.append(value);
    const std::string text = OrvJsonDocument(wrapper).toJson(OrvJsonDocument::Compact).toStdString();
    return text.substr(1, text.size() - 2);
}

} // namespace

// Two members get short JSON keys, while unit is given none and appears under its own name.
ORV_DESCRIBE(Size).field<&Size::width>("w").field<&Size::height>("h").field<&Size::unit>();

namespace {

TEST(StandardTypes, NamesAndJsonFormsOfNestedValues)
{
    using Table = std::map<std::string, std::vector<std::optional<Size>>>;
    const Table table{{"t", {Size{2, 3, "cm"}, std::nullopt}}};
    const OrvVariant value = OrvVariant::fromValue(table);
    EXPECT_STREQ(value.typeName(), "std::map<std::string, std::vector<std::optional<Size>>>");
    // Keys come out in alphabetical order and not in the order of the description, and an empty
    // optional becomes null.
    const std::string json = R"({"t":[{"h":3,"unit":"cm","w":2},null]})";
    EXPECT_EQ(compactText(value.toJsonValue()), json);

    OrvVariant back(OrvJsonValue::fromJson(json));
    // The way back starts from a variant holding plain JSON, which is converted in place to the
    // table type.
    ASSERT_TRUE(back.convert(OrvMetaType::fromType<Table>()));
    EXPECT_TRUE(back.value<Table>() == table);
}

TEST(StandardTypes, JsonThatDoesNotFitDoesNotConvert)
{
    // One unfit part makes the whole conversion fail. The rows cover a negative number for an
    // unsigned type, 2.5e10 beyond the int limit of 2147483647, three elements for a pair, an
    // object for a tuple, and 1e400, which is past the largest double of about 1.8e308.
    const struct
    {
        const char *json;
        OrvMetaType type;
    } cases[] = {
        {"[1,-1]", OrvMetaType::fromType<std::vector<unsigned>>()},
        {"[1,2.5e10]", OrvMetaType::fromType<std::vector<int>>()},
        {R"({"w":"wide"})", OrvMetaType::fromType<Size>()},
        {R"({"w":-1})", OrvMetaType::fromType<Size>()},
        {"[1,2,3]", OrvMetaType::fromType<std::pair<int, int>>()},
        {"{}", OrvMetaType::fromType<std::tuple<int>>()},
        {"[1e400]", OrvMetaType::fromType<std::vector<double>>()},
        {"-1e400", OrvMetaType(int(OrvMetaType::Double))},
        {"1e400", OrvMetaType(int(OrvMetaType::Int))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        OrvVariant value(OrvJsonValue::fromJson(c.json));
        EXPECT_FALSE(value.convert(c.type));
    }
}

// The callback by which the element walk converts each part, going through a variant. It
// overwrites out even when the conversion fails, and it ignores its context pointer.
bool viaVariants(const OrvJsonValue &value, OrvMetaType type, OrvVariant &out, const void *)
{
    out = OrvVariant(value);
    return out.convert(type);
}

// The straight path is a shortcut of the element walk: where it takes a
// value, both give the same value, and the same JSON back.
TEST(StandardTypes, TheStraightPathAgreesWithTheElementWalk)
{
    const OrvMetaType types[] = {
        OrvMetaType::fromType<std::vector<int>>(),
        OrvMetaType::fromType<std::vector<unsigned char>>(),
        OrvMetaType::fromType<std::array<float, 2>>(),
        OrvMetaType::fromType<std::map<std::string, std::optional<double>>>(),
        OrvMetaType::fromType<std::pair<bool, std::string>>(),
        OrvMetaType::fromType<std::vector<Size>>(),
    };
    // Every text is tried against every type, 14 by 6, so most pairs do not fit. Some sit on a
    // limit: 256 is one too many for an unsigned char, and 1e39 exceeds the largest float of about
    // 3.4e38.
    const char *const texts[] = {"[]",
                                 "[1,2]",
                                 "[1,-1]",
                                 "[255,256]",
                                 "[1.5,2]",
                                 "[true,\"x\"]",
                                 "{}",
                                 R"({"a":1,"b":null})",
                                 R"({"a":"1"})",
                                 "[1e39,1]",
                                 R"([{"w":2},{"unit":"m"}])",
                                 R"([{"w":-2}])",
                                 "null",
                                 "\"text\""};
    int taken = 0;
    for (const OrvMetaType type : types) {
        for (const char *text : texts) {
            SCOPED_TRACE(std::string(type.name()) + " " + text);
            const OrvJsonValue json = OrvJsonValue::fromJson(text);
            OrvVariant direct(type);
            ASSERT_NE(type.shape()->fromJson, nullptr);
            // The straight path may decline a value, which is no failure, and the pair is skipped.
            // The comparison binds in one direction: what it takes, the walk must take too.
            if (!type.shape()->fromJson(json, direct.data()))
                continue;
            ++taken;
            OrvVariant walked;
            ASSERT_TRUE(orvConvertStructured(json, type, walked, &viaVariants, nullptr));
            EXPECT_TRUE(direct == walked);
            OrvVariant wire;
            // Two ways back to JSON, through the wire variant and directly, have to agree.
            type.shape()->toWire(direct.data(), wire);
            OrvJsonValue straight;
            type.shape()->toJson(direct.data(), straight);
            EXPECT_EQ(straight, OrvJsonValue::fromVariant(wire));
        }
    }
    // Guards against an empty success: if the straight path declined everything, the loop would
    // compare nothing and still pass.
    EXPECT_GT(taken, 6);
}

TEST(StandardTypes, TextConvertsToAndFromTheFrameworksText)
{
    EXPECT_EQ(OrvVariant(OrvString("gr\u00fc\u00df")).value<std::string>(), "gr\u00fc\u00df");
    EXPECT_EQ(OrvVariant::fromValue(std::string("abc")).toString(), OrvString("abc"));
    EXPECT_EQ(OrvVariant::fromValue(std::string_view("v")).toString(), OrvString("v"));
}

// A host that registered a standard type by hand, as it once had to, keeps
// its name and gets the conversions all the same.
TEST(StandardTypes, ATypeRegisteredByHandFirstStillConverts)
{
    using Registered = std::vector<std::optional<unsigned short>>;
    // Has to run before fromType meets this type, or the type would already have its standard
    // name. No other test in these cases uses the same element type.
    const OrvMetaType byHand = orvRegisterMetaType<Registered>("RegisteredByHand");
    const OrvMetaType met = OrvMetaType::fromType<Registered>();
    EXPECT_EQ(met, byHand);
    EXPECT_STREQ(met.name(), "RegisteredByHand");
    ASSERT_NE(met.shape(), nullptr);
    EXPECT_EQ(compactText(OrvVariant::fromValue(Registered{7, std::nullopt}).toJsonValue()), "[7,null]");
}

TEST(StandardTypes, DurationsAreMillisecondsRoundedToTheirUnit)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(compactText(OrvVariant::fromValue(90s).toJsonValue()), "90000");
    // Units finer than a millisecond keep their fraction: 1500 microseconds are written as 1.5.
    EXPECT_EQ(compactText(OrvVariant::fromValue(1500us).toJsonValue()), "1.5");
    // Reading goes to the nearest whole unit, so 2.4 gives 2 ms and 1499 ms gives 1 s.
    EXPECT_EQ(OrvVariant(OrvJsonValue(2.4)).value<std::chrono::milliseconds>(), 2ms);
    EXPECT_EQ(OrvVariant(OrvJsonValue(1499.0)).value<std::chrono::seconds>(), 1s);
    // Far beyond a 64-bit count of milliseconds, which ends near 9.2e18, so the conversion must
    // fail and not wrap.
    OrvVariant tooLong(OrvJsonValue(1e30));
    EXPECT_FALSE(tooLong.convert(OrvMetaType::fromType<std::chrono::milliseconds>()));
}

} // namespace
