/*
 * Checks OrvUuid from creation through text and back. Random UUIDs are tested for their version 4
 * shape and for repeats, while a fixed byte pattern pins the exact output of each string format.
 * Parsing is then held against those formats and against near misses. Failed parsing shows up as a
 * null OrvUuid, so the tests make sure that their reference values are not null.
 */
#include "platform/base/orvuuid.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <unordered_set>

namespace {

// {xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx}, lowercase hex, y one of 8 9 a b.
bool isBracedVersion4Form(std::string_view text)
{
    // Only x and y stand for character classes; braces, hyphens and the 4 must match literally
    // through the default branch.
    constexpr std::string_view pattern = "{xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx}";
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Uppercase digits are left out on purpose of the form: toString() must write lowercase,
        // although parsing takes both.
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        switch (pattern[i]) {
        case 'x':
            if (!hex)
                return false;
            break;
        case 'y':
            if (c != '8' && c != '9' && c != 'a' && c != 'b')
                return false;
            break;
        default:
            if (c != pattern[i])
                return false;
        }
    }
    return true;
}

TEST(UuidTest, CreatedUuidsAreRandomVersion4)
{
    // A few thousand: enough for a stuck or badly seeded source to repeat, and
    // for every variant digit to show up.
    constexpr int kCount = 4000;
    std::unordered_set<OrvUuid> seen;
    std::unordered_set<char> variantDigits;
    for (int i = 0; i < kCount; ++i) {
        const OrvUuid uuid = OrvUuid::createUuid();
        const std::string text = uuid.toString(0).toStdString();
        // These two checks use ASSERT so that a short or misshapen text ends the test before
        // text[20] is read below.
        ASSERT_EQ(text.size(), 38u) << text;
        ASSERT_TRUE(isBracedVersion4Form(text)) << text;
        ASSERT_EQ(uuid.version(), 4);
        ASSERT_FALSE(uuid.isNull());
        ASSERT_TRUE(seen.insert(uuid).second) << "repeated " << text;
        // Index 20 is the y of the pattern: one brace, then 8, 4 and 4 digits with a hyphen after
        // each group put it at 1 + 9 + 5 + 5.
        variantDigits.insert(text[20]);
    }
    EXPECT_EQ(variantDigits, (std::unordered_set<char>{'8', '9', 'a', 'b'}));
}

TEST(UuidTest, StringFormats)
{
    // The digits rise from 0 to f and fall back again, so a swapped byte or group would show.
    // Bytes 01 23 45 67 must print as 01234567, in storage order.
    const OrvUuid uuid(
        OrvUuid::Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10});
    struct Case
    {
        OrvString text;
        const char *expected;
    } cases[] = {
        {uuid.toString(), "{01234567-89ab-cdef-fedc-ba9876543210}"},
        {uuid.toString(0), "{01234567-89ab-cdef-fedc-ba9876543210}"},
        {uuid.toString(OrvUuid::WithBraces), "{01234567-89ab-cdef-fedc-ba9876543210}"},
        {uuid.toString(OrvUuid::WithoutBraces), "01234567-89ab-cdef-fedc-ba9876543210"},
        {uuid.toString(OrvUuid::Id128), "0123456789abcdeffedcba9876543210"},
        {OrvUuid().toString(), "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(UuidTest, UnknownNumericFormatFallsBackToBracesWithAWarning)
{
    // Has to exist before toString(2) is called, or the warning would not be captured.
    LogCapture log;
    const OrvUuid uuid = OrvUuid::createUuid();
    EXPECT_EQ(uuid.toString(2), uuid.toString(OrvUuid::WithBraces));
    char expected[128];
    std::snprintf(expected, sizeof expected, OrvUuidWarning::UnknownStringFormat, 2);
    // Compares the whole list, so the WithBraces call must stay silent and the unknown format must
    // warn exactly once.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{expected});
}

TEST(UuidTest, ParsingRoundTripsEveryFormat)
{
    for (int i = 0; i < 50; ++i) {
        const OrvUuid uuid = OrvUuid::createUuid();
        for (OrvUuid::StringFormat format : {OrvUuid::WithBraces, OrvUuid::WithoutBraces, OrvUuid::Id128}) {
            SCOPED_TRACE(uuid.toString(format).toStdString());
            // fromString() is not told the format and has to recognise it from the text alone.
            EXPECT_EQ(OrvUuid::fromString(uuid.toString(format)), uuid);
        }
    }
}

TEST(UuidTest, ParsingAcceptsUppercaseAndRefusesMalformedText)
{
    const OrvUuid expected = OrvUuid::fromString("{01234567-89ab-cdef-fedc-ba9876543210}");
    // Without this, a parser that refused everything would pass: the valid cases would compare
    // null with null.
    ASSERT_FALSE(expected.isNull());
    struct Case
    {
        const char *text;
        bool valid;
    } cases[] = {
        {"{01234567-89AB-CDEF-FEDC-BA9876543210}", true},   {"01234567-89ab-cdef-fedc-ba9876543210", true},
        {"0123456789ABCDEFfedcba9876543210", true},         {"", false},
        {"{01234567-89ab-cdef-fedc-ba9876543210", false}, // brace missing
        {"01234567-89ab-cdef-fedc-ba9876543210}", false},   {"(01234567-89ab-cdef-fedc-ba9876543210)", false},
        {"{01234567-89ab-cdef-fedc-ba98765432100}", false}, // too long
        {"01234567-89ab-cdef-fedc-ba987654321", false},     // too short
        {"01234567089ab-cdef-fedc-ba9876543210", false},    // hyphen replaced
        {"0123456-789ab-cdef-fedc-ba9876543210", false},    // hyphen moved
        {"01234567-89ab-cdef-fedc-ba987654321g", false},    // not hex
        {"01234567-89ab-cdef-fedc-ba98765432 0", false},    {"0123456789abcdeffedcba987654321x", false},
        {"{0123456789abcdeffedcba9876543210}", false}, // braces without hyphens
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const OrvUuid parsed = OrvUuid::fromString(std::string_view(c.text));
        EXPECT_EQ(parsed, c.valid ? expected : OrvUuid());
    }
}

TEST(UuidTest, NullAndEquality)
{
    EXPECT_TRUE(OrvUuid().isNull());
    // The all-zero text parses to the same value that a refused text gives, so a null result alone
    // does not tell the two apart.
    EXPECT_EQ(OrvUuid(), OrvUuid::fromString("{00000000-0000-0000-0000-000000000000}"));
    const OrvUuid a = OrvUuid::createUuid();
    const OrvUuid b = OrvUuid::createUuid();
    // Rebuilding from bytes() must lose nothing, since equality is expected to hold for the copy.
    EXPECT_EQ(a, OrvUuid(a.bytes()));
    EXPECT_NE(a, b);
    EXPECT_NE(a, OrvUuid());
}

} // namespace
