// Values made by the parser: their memory is shared by the whole document,
// yet every part lives on its own, on any thread, and can be changed.
#include "platform/json/orvjson.h"
#include "platform/json/orvjson_p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

OrvJsonValue parseOk(std::string_view text)
{
    OrvJsonParseError error;
    OrvJsonValue v = OrvJsonValue::fromJson(text, &error);
    EXPECT_EQ(error.error, OrvJsonParseError::NoError) << text << ": " << error.errorString().toStdString();
    return v;
}

std::string compact(const OrvJsonValue &v)
{
    return OrvJsonDocument::serialize(v, OrvJsonDocument::Compact).toStdString();
}

const char *const kDocument =
    R"({"list":[1,"a string longer than fourteen bytes",[true,null],{"k":"another long string value"}],)"
    R"("nested":{"deeper":{"text":"the deepest string of them all","n":[1,2,3]}},)"
    R"("a key longer than fifteen bytes":"x"})";

TEST(JsonParsedTest, PartsOutliveTheDocument)
{
    OrvJsonValue list;
    OrvJsonValue deeper;
    OrvJsonValue text;
    {
        const OrvJsonValue root = parseOk(kDocument);
        list = root["list"];
        deeper = root["nested"]["deeper"];
        text = root["list"][1];
    }
    EXPECT_EQ(compact(list),
              R"([1,"a string longer than fourteen bytes",[true,null],{"k":"another long string value"}])");
    EXPECT_EQ(compact(deeper), R"({"n":[1,2,3],"text":"the deepest string of them all"})");
    EXPECT_EQ(text.toStringView(), "a string longer than fourteen bytes");
    list = OrvJsonValue();
    EXPECT_EQ(deeper["text"].toStringView(), "the deepest string of them all");
    deeper = OrvJsonValue();
    EXPECT_EQ(text.toStringView(), "a string longer than fourteen bytes");
}

// Containers whose items hold no block of their own are released without a
// look inside; those that hold one only through a long key, or only empty
// containers, must not be taken for them.
TEST(JsonParsedTest, ContainersOfPlainValuesOutliveTheDocument)
{
    const char *const parts[] = {
        R"([1,2])",
        R"({"a":1,"b":"short","c":true,"d":null})",
        R"([{},[]])",
        R"([[]])",
        R"({"a key longer than fourteen bytes":1})",
        R"(["a string longer than fourteen bytes"])",
        R"([[1],[2,"a string longer than fourteen bytes"]])",
        R"({"k":{"a key longer than fourteen bytes":[0.5]}})",
    };
    std::string text = "[";
    for (const char *part : parts)
        text += std::string(text.size() > 1 ? "," : "") + part;
    text += "]";
    for (size_t kept = 0; kept < std::size(parts); ++kept) {
        SCOPED_TRACE(parts[kept]);
        OrvJsonValue part;
        OrvJsonValue inner;
        {
            const OrvJsonValue root = parseOk(text);
            part = root[orvsizetype(kept)];
            inner = part.isArray()    ? part[0]
                    : part.isObject() ? part[part.toObject().begin().key().utf8View()]
                                      : OrvJsonValue();
        }
        EXPECT_EQ(compact(part), parts[kept]);
        const std::string innerText = compact(inner);
        part = OrvJsonValue();
        EXPECT_EQ(compact(inner), innerText);
    }
    // A document with nothing but plain values, and one where a repeated key dropped a block.
    const std::pair<const char *, const char *> wholes[] = {
        {"[1,2,3]", "[1,2,3]"},
        {R"({"a":"a string longer than fourteen bytes","a":1})", R"({"a":1})"},
    };
    for (const auto &[whole, expected] : wholes) {
        OrvJsonValue copy = parseOk(whole);
        const OrvJsonValue second = copy;
        copy = OrvJsonValue();
        EXPECT_EQ(compact(second), expected);
    }
}

TEST(JsonParsedTest, WritesToParsedContainersLeaveOtherCopiesAlone)
{
    const OrvJsonValue root = parseOk(kDocument);
    const std::string before = compact(root);

    OrvJsonObject object = root.toObject();
    object.insert("added", "a value appended to a parsed object");
    object.remove("list");
    OrvJsonArray list = root["list"].toArray();
    list.append(OrvJsonArray{1, 2});
    list.replace(0, "replaced by a longer string than before");
    list.removeAt(2);
    OrvJsonObject deeper = root["nested"]["deeper"].toObject();
    EXPECT_EQ(deeper.take("text").toStringView(), "the deepest string of them all");
    EXPECT_EQ(compact(root), before);
    EXPECT_EQ(compact(list), R"(["replaced by a longer string than before","a string longer than fourteen bytes",)"
                             R"({"k":"another long string value"},[1,2]])");
    EXPECT_EQ(compact(deeper), R"({"n":[1,2,3]})");

    // The sole owner of a parsed container writes to it too.
    OrvJsonArray sole = parseOk(R"([1,2,"a string longer than fourteen bytes"])").toArray();
    sole.append(4);
    sole.insert(0, 0);
    sole.removeAt(3);
    EXPECT_EQ(compact(sole), "[0,1,2,4]");
    OrvJsonObject soleObject = parseOk(R"({"b":1,"a":[2]})").toObject();
    soleObject.insert("c", 3);
    soleObject.insert("a", "now a string");
    EXPECT_EQ(compact(soleObject), R"({"a":"now a string","b":1,"c":3})");
}

// Duplicate keys and failed parses drop values made on the way.
TEST(JsonParsedTest, DroppedAndUnfinishedValuesAreReleased)
{
    EXPECT_EQ(compact(parseOk(R"({"a":[1,"a string longer than fourteen bytes"],"a":{"b":[2]},"a":[3]})")),
              R"({"a":[3]})");
    const char *const broken[] = {
        R"([[1,2],{"a":"a string longer than fourteen bytes"},)",
        R"({"a":{"b":[1,2,"a string longer than fourteen bytes"]},"c":[)",
        R"([{"a":[]},{"b":{}},"a string longer than fourteen bytes",x])",
    };
    for (const char *text : broken) {
        SCOPED_TRACE(text);
        OrvJsonParseError error;
        EXPECT_TRUE(OrvJsonValue::fromJson(text, &error).isUndefined());
        EXPECT_NE(error.error, OrvJsonParseError::NoError);
    }
}

// The last reference to a document's parts may go on any thread.
TEST(JsonParsedTest, PartsReleasedOnSeveralThreads)
{
    std::string text = "[";
    for (int i = 0; i < 64; ++i)
        text += (i ? "," : "") + std::string(R"({"name":"element number )") + std::to_string(i)
                + R"( of the list","v":[)" + std::to_string(i) + "]}";
    text += "]";
    for (int round = 0; round < 20; ++round) {
        std::vector<OrvJsonValue> parts;
        {
            const OrvJsonValue root = parseOk(text);
            for (int i = 0; i < 64; ++i)
                parts.push_back(root[i]);
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            std::vector<OrvJsonValue> mine(parts.begin() + t * 16, parts.begin() + (t + 1) * 16);
            threads.emplace_back([mine = std::move(mine), t]() mutable {
                std::vector<OrvJsonValue> inner;
                for (int i = 0; i < 16; ++i) {
                    OrvJsonValue copy = mine[size_t(i)];
                    EXPECT_EQ(copy["v"][0].toInt(-1), t * 16 + i);
                    OrvJsonObject changed = copy.toObject();
                    changed.insert("w", i);
                    inner.push_back(copy["v"]); // outlives the member that holds it
                    mine[size_t(i)] = OrvJsonValue();
                }
                for (int i = 0; i < 16; ++i)
                    EXPECT_EQ(inner[size_t(i)][0].toInt(-1), t * 16 + i);
            });
        }
        parts.clear();
        for (std::thread &thread : threads)
            thread.join();
    }
}

// Strings whose first byte of interest sits at every offset around the
// 16-byte steps of the scanner.
TEST(JsonParsedTest, StringsWithSpecialBytesAtEveryOffset)
{
    struct Case
    {
        const char *name;
        std::string inText;  // between the quotes
        std::string decoded; // empty with `valid` false: a parse error
        bool valid;
    };
    for (size_t offset = 0; offset <= 40; ++offset) {
        const std::string before(offset, 'x');
        const Case cases[] = {
            {"end", before, before, true},
            {"escape", before + "\\n" + "yy", before + "\n" + "yy", true},
            {"unicode escape", before + "\\u00e9z", before + "\xc3\xa9z", true},
            {"two-byte UTF-8", before + "\xc3\xa9z", before + "\xc3\xa9z", true},
            {"four-byte UTF-8", before + "\xf0\x9f\x98\x80z", before + "\xf0\x9f\x98\x80z", true},
            {"invalid UTF-8", before + "\xff" + "z", before + "\xef\xbf\xbd" + "z", true},
            {"cut UTF-8", before + "\xe2\x82", before + "\xef\xbf\xbd", true},
            {"control byte", before + "\x01" + "z", "", false},
            {"tab", before + "\tz", "", false},
            {"DEL", before + "\x7f", before + "\x7f", true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at offset " + std::to_string(offset));
            for (const std::string &text :
                 {"\"" + c.inText + "\"", "[\"" + c.inText + "\",1]", "{\"" + c.inText + "\":1}"}) {
                OrvJsonParseError error;
                const OrvJsonValue v = OrvJsonValue::fromJson(text, &error);
                if (!c.valid) {
                    EXPECT_EQ(error.error, OrvJsonParseError::IllegalControlCharacter) << text;
                    EXPECT_EQ(error.offset, int(text.find_first_of("\x01\t"))) << text;
                    continue;
                }
                ASSERT_EQ(error.error, OrvJsonParseError::NoError) << text;
                const std::string got = v.isString()  ? std::string(v.toStringView())
                                        : v.isArray() ? std::string(v[0].toStringView())
                                                      : v.toObject().keys().front().toStdString();
                EXPECT_EQ(got, c.decoded) << text;
            }
            // Unterminated at every offset too.
            OrvJsonParseError error;
            EXPECT_TRUE(OrvJsonValue::fromJson("\"" + before, &error).isUndefined());
            EXPECT_EQ(error.error, OrvJsonParseError::UnterminatedString);
        }
    }
}

// Short strings are copied in one fixed-size read where the text goes on
// long enough; at the very end of the text they must not read past it.
TEST(JsonParsedTest, ShortStringsAtTheEndOfTheText)
{
    for (size_t size = 0; size <= 16; ++size) {
        std::string s;
        for (size_t i = 0; i < size; ++i)
            s += char('a' + i);
        for (const std::string &text : {"\"" + s + "\"", "[\"" + s + "\"]", "{\"" + s + "\":\"" + s + "\"}"}) {
            SCOPED_TRACE(text);
            // Exactly as large as the text, so that a read beyond it is caught by the address sanitizer.
            const std::unique_ptr<char[]> exact(new char[text.size()]);
            std::memcpy(exact.get(), text.data(), text.size());
            const OrvJsonValue v = parseOk(std::string_view(exact.get(), text.size()));
            const OrvJsonValue string = v.isArray() ? v[0] : v.isObject() ? v[s] : v;
            EXPECT_EQ(string.toStringView(), s);
            if (v.isObject()) {
                EXPECT_EQ(v.toObject().begin().key(), s);
            }
        }
    }
}

// Texts up to a size are read from a padded copy, longer ones in place:
// on both sides of that size, and in a short text, the end of the text is
// found wherever it falls, a zero byte before it is no end, and nothing is
// read past it (the buffers are exactly as large as the texts).
TEST(JsonParsedTest, TheEndOfTheTextOnBothSidesOfTheCopiedSize)
{
    using E = OrvJsonParseError;
    struct Case
    {
        std::string tail; // the text's end, after `["<filler>",`
        E::ParseError error;
        int offset;       // into the tail
        std::string last; // the array's last element, written compactly
    } cases[] = {
        {"1]", E::NoError, 0, "1"},
        {"\"abc\"]", E::NoError, 0, "\"abc\""},
        {"{\"ab\":\"cd\"}]", E::NoError, 0, "{\"ab\":\"cd\"}"},
        {"[-0.5e1,true,null] ]", E::NoError, 0, "[-5,true,null]"},
        {"1", E::UnterminatedArray, 1, ""},
        {"1, ", E::UnterminatedArray, 3, ""},
        {"\"ab", E::UnterminatedString, 3, ""},
        {"\"\\", E::UnterminatedString, 2, ""},
        {"\"\\u12", E::IllegalEscapeSequence, 1, ""},
        {"tru", E::IllegalValue, 0, ""},
        {"nul", E::IllegalValue, 0, ""},
        {"1]x", E::GarbageAtEnd, 2, ""},
        {"{\"a\"", E::UnterminatedObject, 4, ""},
        {"{\"a\":", E::UnterminatedObject, 5, ""},
        {"{\"a\":1", E::UnterminatedObject, 6, ""},
        {"1.", E::IllegalNumber, 2, ""},
        {"1e+", E::IllegalNumber, 3, ""},
        {std::string("1,\0]", 4), E::IllegalValue, 2, ""},
        {std::string("{\"a\"\0", 5), E::MissingNameSeparator, 4, ""},
        {std::string("\"ab\0", 4), E::IllegalControlCharacter, 3, ""},
    };
    const std::string head = "[\"";
    const std::string filler = "\",";
    for (const size_t size : {size_t(0), OrvJsonPrivate::paddedTextLimit, OrvJsonPrivate::paddedTextLimit + 1}) {
        for (const Case &c : cases) {
            const size_t fixed = head.size() + filler.size() + c.tail.size();
            const std::string text = head + std::string(size > fixed ? size - fixed : 0, 'x') + filler + c.tail;
            SCOPED_TRACE(std::to_string(text.size()) + " bytes ending in " + c.tail);
            const std::unique_ptr<char[]> exact(new char[text.size()]);
            std::memcpy(exact.get(), text.data(), text.size());
            OrvJsonParseError error;
            const OrvJsonValue v = OrvJsonValue::fromJson(std::string_view(exact.get(), text.size()), &error);
            EXPECT_EQ(error.error, c.error) << error.errorString().toStdString();
            if (c.error == E::NoError) {
                EXPECT_EQ(compact(v.toArray().last()), c.last);
                EXPECT_EQ(v[0].toStringView().size(), text.size() - fixed);
            } else {
                EXPECT_EQ(error.offset, int(text.size() - c.tail.size()) + c.offset);
                EXPECT_TRUE(v.isUndefined());
            }
        }
    }
}

TEST(JsonParsedTest, KeysReadLikeStrings)
{
    const OrvJsonObject object =
        parseOk(R"({"a key of exactly 15":1,"fourteen bytes":2,"":3,"caf\u00e9":4})").toObject();
    std::vector<OrvString> keys;
    for (const auto &[key, value] : object) {
        const OrvString asString = key;
        EXPECT_EQ(key, asString);
        EXPECT_EQ(key.utf8View(), asString.utf8View());
        EXPECT_EQ(key.size(), asString.size());
        EXPECT_EQ(object.value(key.utf8View()), value);
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<OrvString>{"", "a key of exactly 15", "caf\xc3\xa9", "fourteen bytes"}));
    const OrvJsonObject::const_iterator it = object.find("fourteen bytes");
    ASSERT_NE(it, object.end());
    EXPECT_TRUE(it.key() == "fourteen bytes");
    EXPECT_TRUE(it.key() == std::string("fourteen bytes"));
    EXPECT_TRUE(it.key() == OrvString("fourteen bytes"));
    EXPECT_FALSE(it.key() == "fourteen byte");
    EXPECT_TRUE(object.begin().key() < it.key());
    EXPECT_TRUE(object.begin().key().isEmpty());

    // Built by hand, keys repair malformed bytes as OrvString does.
    const OrvJsonObject built{{"\xff", 1}, {std::string("a long key built from a std::string"), 2}};
    EXPECT_EQ(built.keys(), (OrvList<OrvString>{"a long key built from a std::string", "\xef\xbf\xbd"}));
}

// Parsed members come out sorted by key bytes, of repeated keys the last,
// also among keys that agree in their first 8 bytes, that hold a zero byte
// or an escape, in objects of a few members and of many.
TEST(JsonParsedTest, MembersInAnyOrderMatchAnOrderedMap)
{
    // As written in the text, and as decoded.
    const std::pair<std::string, std::string> keys[] = {
        {"", ""},
        {"a", "a"},
        {"ab", "ab"},
        {"abcdefgh", "abcdefgh"},
        {"abcdefghi", "abcdefghi"},
        {"abcdefgg", "abcdefgg"},
        {"abcdefgh\\u0000", std::string("abcdefgh\0", 9)},
        {"ab\\u0000", std::string("ab\0", 3)},
        {"abcdefghij", "abcdefghij"},
        {"b", "b"},
        {"\\u00e9", "\xc3\xa9"},
        {"zzzzzzzzzzzzzzzzzzzz", "zzzzzzzzzzzzzzzzzzzz"},
    };
    constexpr size_t keyCount = std::size(keys);
    unsigned seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 300; ++round) {
        const size_t members = 1 + next() % (round % 2 ? 40 : 12);
        std::string text = "{";
        std::vector<std::pair<std::string, int>> expected; // sorted, last wins
        for (size_t m = 0; m < members; ++m) {
            const auto &[written, decoded] = keys[next() % keyCount];
            text += (m ? "," : "") + std::string("\"") + written + "\":" + std::to_string(m);
            auto it = std::lower_bound(expected.begin(), expected.end(), decoded,
                                       [](const auto &entry, const std::string &k) { return entry.first < k; });
            if (it != expected.end() && it->first == decoded)
                it->second = int(m);
            else
                expected.insert(it, {decoded, int(m)});
        }
        text += "}";
        SCOPED_TRACE(text);
        const OrvJsonObject object = parseOk(text).toObject();
        ASSERT_EQ(size_t(object.size()), expected.size());
        size_t i = 0;
        for (const auto &[key, value] : object) {
            EXPECT_EQ(key.utf8View(), expected[i].first);
            EXPECT_EQ(value.toInt(-1), expected[i].second);
            ++i;
        }
    }
}

// Short plain integers take a shortcut; every number must read as the
// general reader reads it, bit for bit.
TEST(JsonParsedTest, NumbersReadExactlyAsTheGeneralReader)
{
    const char *const numbers[] = {
        "0",
        "-0",
        "1",
        "-1",
        "7",
        "10",
        "123456789012345",
        "-123456789012345",
        "999999999999999",
        "1234567890123456",
        "9007199254740993",
        "-9007199254740993",
        "12345678901234567890",
        "123456789012345678901234567890",
        "0.5",
        "-0.0",
        "1e3",
        "1E3",
        "-1e-3",
        "1.5e300",
        "2e308",
        "-2e308",
        "1e-400",
        "-1e-400",
        "0e0",
        "100e-2",
        "4.35",
        "0.1",
        "2.2250738585072014e-308",
        "4.9406564584124654e-324",
        "1.7976931348623157e308",
        "18446744073709551615",
        "18446744073709551616",
        "1.5",
        "-16.5",
        "0.001",
        "-0.000000000000001",
        "0.000000000000001",
        "123456789012.345",
        "99999999999999.9",
        "9.99999999999999",
        "0.30000000000000004",
        "1234567890123.456",
        "12345678901234.56",
        "0.123456789012345",
        "0.1234567890123456",
        "4503599627370.4965",
        "2.5e0",
        "7.0",
        "-0.5",
        "3.14159265358979",
    };
    for (const char *number : numbers) {
        SCOPED_TRACE(number);
        const OrvJsonValue v = parseOk(number);
        ASSERT_TRUE(v.isDouble());
        const double expected = std::strtod(number, nullptr);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v.toDouble()), std::bit_cast<std::uint64_t>(expected))
            << v.toDouble() << " != " << expected;
        const OrvJsonValue inArray = parseOk(std::string("[") + number + "]");
        EXPECT_EQ(std::bit_cast<std::uint64_t>(inArray[0].toDouble()), std::bit_cast<std::uint64_t>(expected));
    }
}

} // namespace

// A closing bracket where a value or a member name should be: after a comma
// it is a trailing comma (at the comma, past any white space), elsewhere a
// missing value, whatever the nesting.
TEST(JsonParsedTest, ClosingBracketsWhereAValueOrNameIsMissing)
{
    using E = OrvJsonParseError;
    struct Case
    {
        std::string_view text;
        E::ParseError error;
        int offset;
    } cases[] = {
        {"[1 ,\n\t ]", E::TrailingComma, 3},
        {R"({"a":1 , })", E::TrailingComma, 7},
        {R"([{"a":[1,2],},3])", E::TrailingComma, 11},
        {"[[1,],2]", E::TrailingComma, 3},
        {R"({"a":[1,]})", E::TrailingComma, 7},
        {R"({"a":{"b":1,}})", E::TrailingComma, 11},
        {R"({"a":]})", E::IllegalValue, 5},
        {R"({"a":})", E::IllegalValue, 5},
        {"]", E::IllegalValue, 0},
        {" ]", E::IllegalValue, 1},
        {"[,]", E::IllegalValue, 1},
        {"[1,,2]", E::IllegalValue, 3},
        {"[1,}]", E::IllegalValue, 3},
        {"{,}", E::MissingMemberName, 1},
        {R"({"a":1,,})", E::MissingMemberName, 7},
        {R"({"a":1,]})", E::MissingMemberName, 7},
        {"[1,", E::UnterminatedArray, 3},
        {"[1, ", E::UnterminatedArray, 4},
        {R"({"a":1,)", E::UnterminatedObject, 7},
        {R"({"a":1,  )", E::UnterminatedObject, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        OrvJsonParseError error;
        EXPECT_TRUE(OrvJsonValue::fromJson(c.text, &error).isUndefined());
        EXPECT_EQ(error.error, c.error) << error.errorString().toStdString();
        EXPECT_EQ(error.offset, c.offset);
    }
}
