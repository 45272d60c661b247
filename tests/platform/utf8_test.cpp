// The one UTF-8 decoder of the core, and the two readers that use it: the
// string type and the JSON parser must judge every byte sequence alike.
#include "platform/base/orvstring.h"
#include "platform/base/orvutf8_p.h"
#include "platform/json/orvjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case
{
    const char *name;
    // A hex escape takes in every hex digit that follows, so text placed directly after one must
    // start with another character, as the x in the cases below does.
    std::string bytes;
    char32_t codePoint; // of the first sequence
    int length;         // bytes it consumes
    bool wellFormed;
    std::string repaired; // what both readers make of the whole text
};

const std::string replacement = "\xEF\xBF\xBD";

TEST(Utf8, DecodesAndRepairsAlikeInStringsAndJson)
{
    // For ill-formed input, length covers the longest start that could still have become a valid
    // sequence, or one byte, and each such piece becomes one replacement. E2 82 x gives length 2
    // and a single replacement before the x. In E0 80 AF the 80 may not follow E0, so all three
    // bytes are replaced separately.
    const Case cases[] = {
        {"ASCII", "a", U'a', 1, true, "a"},
        {"two bytes", "\xC3\xA9", 0xE9, 2, true, "\xC3\xA9"},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true, "\xE2\x82\xAC"},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true, "\xF0\x9F\x98\x80"},
        {"the replacement character itself", replacement, 0xFFFD, 3, true, replacement},
        {"highest scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, "\xF4\x8F\xBF\xBF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false,
         replacement + replacement + replacement + replacement},
        {"overlong two bytes", "\xC0\xAF", 0xFFFD, 1, false, replacement + replacement},
        {"overlong three bytes", "\xE0\x80\xAF", 0xFFFD, 1, false, replacement + replacement + replacement},
        {"encoded surrogate", "\xED\xA0\x80", 0xFFFD, 1, false, replacement + replacement + replacement},
        {"lone continuation byte", "\x80x", 0xFFFD, 1, false, replacement + "x"},
        {"truncated three bytes", "\xE2\x82x", 0xFFFD, 2, false, replacement + "x"},
        {"truncated at the end", "\xF0\x9F\x98", 0xFFFD, 3, false, replacement},
        {"invalid lead byte", "\xFFx", 0xFFFD, 1, false, replacement + "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *begin = c.bytes.data();
        const OrvUtf8::Sequence sequence = OrvUtf8::decode(begin, begin + c.bytes.size());
        EXPECT_EQ(sequence.codePoint, c.codePoint);
        EXPECT_EQ(sequence.length, c.length);
        EXPECT_EQ(sequence.wellFormed, c.wellFormed);
        // Equals the sequence length because each well-formed case holds exactly one sequence; the
        // ill-formed ones fail at their first byte, giving 0.
        EXPECT_EQ(OrvUtf8::wellFormedLength(begin, begin + c.bytes.size()), c.wellFormed ? c.length : 0);

        EXPECT_EQ(OrvString::fromUtf8(c.bytes).toStdString(), c.repaired);
        OrvJsonParseError error;
        // No case contains a quote, backslash or control character, so the quoted text stays valid
        // JSON syntax. The case truncated at the end also shows that the closing quote is not
        // swallowed as a missing continuation byte.
        const OrvJsonValue parsed = OrvJsonValue::fromJson("\"" + c.bytes + "\"", &error);
        EXPECT_EQ(error.error, OrvJsonParseError::NoError);
        EXPECT_EQ(parsed.toString().toStdString(), c.repaired);
        // Ill-formed input decodes to U+FFFD, which would encode as EF BF BD and not as the
        // original bytes, so only well-formed cases can round-trip.
        if (c.wellFormed) {
            std::string encoded;
            OrvUtf8::append(encoded, c.codePoint);
            EXPECT_EQ(encoded, c.bytes.substr(0, size_t(c.length)));
        }
    }
}

} // namespace
