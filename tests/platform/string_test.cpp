/*
 * Checks text going into and out of the string class. Well-formed UTF-8, UTF-16 and Latin-1 must
 * convert exactly, and malformed input must turn into U+FFFD. Number formatting, integer parsing,
 * comparison and a few byte array operations follow. The tests share no state, so their order does
 * not matter.
 */
#include "platform/base/orvstring.h"

#include <gtest/gtest.h>

namespace {

TEST(OrvString, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        const char *label;
        std::string input;
        std::string expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // A cut-off but valid start such as E2 82 gives one replacement, while bytes that can never
    // begin or continue a sequence give one each: ED A0 80 yields three. The literal "a\x80" is
    // split before "b" because the hex escape would otherwise swallow it.
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"valid two-byte", "h\xC3\xA9", "h\xC3\xA9"},
        {"valid four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + fffd + "b"},
        {"truncated sequence at the end", "a\xE2\x82", "a" + fffd},
        {"overlong encoding of '/'", "\xC0\xAF", fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"invalid lead byte", "\xFF", fffd},
        {"replacement character itself", fffd, fffd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(OrvString::fromUtf8(c.input).toStdString(), c.expected);
    }
}

TEST(OrvString, Utf16AndLatin1Conversions)
{
    EXPECT_EQ(OrvString::fromUtf16(u"h\u00e9\U0001F600").toStdString(), "h\xC3\xA9\xF0\x9F\x98\x80");
    // Lone surrogates, high or low, never survive.
    EXPECT_EQ(OrvString::fromUtf16(std::u16string(1, char16_t(0xD800)) + u"x").toStdString(), "\xEF\xBF\xBDx");
    EXPECT_EQ(OrvString::fromUtf16(std::u16string(1, char16_t(0xDC00))).toStdString(), "\xEF\xBF\xBD");
    EXPECT_EQ(OrvString("h\xC3\xA9\xF0\x9F\x98\x80").toUtf16(), u"h\u00e9\U0001F600");
    // The emoji lies outside the 16-bit range and counts as two units, after one each for h and é.
    EXPECT_EQ(OrvString("h\xC3\xA9\xF0\x9F\x98\x80").length(), 4); // UTF-16 units

    EXPECT_EQ(OrvString::fromLatin1("caf\xE9").toStdString(), "caf\xC3\xA9");
    // The euro sign has no place in Latin-1 and becomes a question mark.
    EXPECT_EQ(OrvString("caf\xC3\xA9\xE2\x82\xAC").toLatin1(), OrvByteArray("caf\xE9?"));
}

TEST(OrvString, NumbersAndReadings)
{
    EXPECT_EQ(OrvString::number(-42), OrvString("-42"));
    EXPECT_EQ(OrvString::number(18446744073709551615ULL), OrvString("18446744073709551615"));
    EXPECT_EQ(OrvString::number(0.1), OrvString("0.1"));
    EXPECT_EQ(OrvString::number(1e300), OrvString("1e+300"));

    // Blanks around a number are accepted, trailing letters are not, and 2147483648 is one past
    // the int range.
    struct Reading
    {
        const char *text;
        bool ok;
        int value;
    };
    const Reading readings[] = {
        {"17", true, 17},  {" 17 ", true, 17},  {"+5", true, 5},          {"-3", true, -3},  {"", false, 0},
        {"abc", false, 0}, {"12abc", false, 0}, {"2147483648", false, 0}, {"1.5", false, 0},
    };
    for (const Reading &r : readings) {
        SCOPED_TRACE(r.text);
        // Starts as the opposite of the expected result, so a call that leaves the flag untouched
        // fails.
        bool ok = !r.ok;
        EXPECT_EQ(OrvString(r.text).toInt(&ok), r.value);
        EXPECT_EQ(ok, r.ok);
    }
    bool ok = false;
    EXPECT_DOUBLE_EQ(OrvString("2.5").toDouble(&ok), 2.5);
    EXPECT_TRUE(ok);
}

TEST(OrvString, PrefixSuffixComparisonAndHashing)
{
    const OrvString s("OrvFuture<int>");
    EXPECT_TRUE(s.startsWith("OrvFuture<"));
    EXPECT_TRUE(s.endsWith(">"));
    EXPECT_FALSE(s.startsWith("Future"));
    EXPECT_LT(OrvString("a"), OrvString("b"));
    EXPECT_EQ(std::hash<OrvString>()(OrvString("x")), std::hash<OrvString>()(OrvString("x")));
    EXPECT_EQ(OrvByteArray("abc").mid(1), OrvByteArray("bc"));
    EXPECT_EQ(OrvByteArray("abc").indexOf('c'), 2);
}

} // namespace
