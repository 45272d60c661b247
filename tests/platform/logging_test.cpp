// The printed forms of the logger: tests and users read them.
#include "platform/json/orvjson.h"
#include "platform/base/orvlogging.h"
#include "platform/object/orvobject.h"
#include "platform/values/orvvariant.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Formats with %p, which leaves the look of an address to the C library. The expected texts thus
// match a logger that prints addresses the same way, on whichever platform the test runs.
std::string hexAddress(const void *p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

TEST(Logging, StreamedPiecesAreJoinedBySingleBlanks)
{
    // The capture has to exist before the first message, as it collects what is logged during its
    // lifetime.
    LogCapture log;
    const OrvJsonValue jsonString = OrvJsonValue::fromJson("\"abc\"");
    const OrvJsonValue jsonArray = OrvJsonValue::fromJson("[1, 2.5, \"x\"]");
    orvWarning() << "No candidates found for" << OrvByteArray("resize") << "with" << 3 << "arguments";
    orvWarning() << "Unknown object encountered" << OrvString("coun\"ter");
    orvWarning() << "value" << jsonString << jsonArray << OrvJsonValue() << OrvJsonValue(OrvJsonValue::Undefined);
    orvWarning() << OrvJsonValue::fromJson("{\"a\":[true,null]}").toObject()
                 << OrvJsonValue::fromJson("[7.5]").toArray();
    // With nospace() the pieces touch, so the literals carry their own blanks and the full stop
    // follows the closing quote directly.
    orvWarning().nospace() << "Ambiguous overloads for method " << OrvByteArray("resize") << ". Choosing "
                           << OrvByteArray("resize(int)");
    // The literal ends in a blank and the stream adds another, hence the two blanks in the
    // expected text. Joining does not look at what a piece contains.
    orvWarning() << "Could not write value " << OrvJsonValue(2);
    orvWarning() << OrvVariant(5) << OrvVariant(OrvString("t")) << OrvVariant() << true << 2.5;
    // The printf-style call formats its whole text at once and adds no quotes to the %s argument.
    orvWarning("Cannot find signal with index %d of object %s", -1, "TestObject");

    // Strings and byte arrays appear in quotes with inner quotes escaped, while character literals
    // appear bare.
    const std::vector<std::string> expected = {
        "No candidates found for \"resize\" with 3 arguments",
        "Unknown object encountered \"coun\\\"ter\"",
        "value OrvJsonValue(string, \"abc\") OrvJsonValue(array, [1,2.5,\"x\"]) OrvJsonValue(null) OrvJsonValue(undefined)",
        "OrvJsonObject({\"a\":[true,null]}) OrvJsonArray([7.5])",
        "Ambiguous overloads for method \"resize\". Choosing \"resize(int)\"",
        "Could not write value  OrvJsonValue(number, 2)",
        "OrvVariant(int, 5) OrvVariant(OrvString, \"t\") OrvVariant(Invalid) true 2.5",
        "Cannot find signal with index -1 of object TestObject",
    };
    EXPECT_EQ(log.warnings(), expected);
}

TEST(Logging, ObjectPointersPrintWithClassAddressAndName)
{
    LogCapture log;
    OrvObject unnamed;
    OrvObject named;
    named.setObjectName("counter");
    // The null pointer keeps its static type, so the class name can still be printed. Its address
    // is expected as the fixed text 0x0, because the %p form of null differs between C libraries.
    const OrvObject *none = nullptr;
    orvWarning() << &unnamed;
    orvWarning() << &named;
    orvWarning() << none;
    const std::vector<std::string> expected = {
        "OrvObject(" + hexAddress(&unnamed) + ")",
        "OrvObject(" + hexAddress(&named) + ", name = \"counter\")",
        "OrvObject(0x0)",
    };
    EXPECT_EQ(log.warnings(), expected);
}

TEST(Logging, HandlerSeesEveryMessageTypeAndRestores)
{
    {
        // The inner scope ends the capture before the second half, which needs the default handler
        // back in place.
        LogCapture log;
        orvDebug() << "d";
        orvWarning() << "w";
        orvCritical() << "c";
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"d", "w", "c"}));
        // messages() holds all three texts in order, whereas warnings() picks out the warning
        // alone.
        EXPECT_EQ(log.warnings(), (std::vector<std::string>{"w"}));
    }
    // With the capture gone the default handler writes to standard error.
    testing::internal::CaptureStderr();
    orvWarning() << "to stderr";
    // The default handler ends the message with a newline; the captured texts above have none.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

} // namespace
