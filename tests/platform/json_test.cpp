/*
 * Checks JSON values, arrays, objects and documents, mostly by building or parsing a value and
 * comparing its written text with a fixed string, and also against an ordered map and a
 * conformance suite read from disk. The helpers at the top write a value in either form and parse
 * text that is expected to be good, so many checks depend on reader and writer together. The
 * groups move from the suite to typed readings, containers, sharing between copies, text forms and
 * parse errors. Containers share their data until one is written to, so the sharing tests change
 * copies, also on several threads, and check that the original keeps its text.
 */
#include "platform/json/orvjson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Readable failure messages: the compact text of a value.
static void PrintTo(const OrvJsonValue &v, std::ostream *os)
{
    *os << OrvJsonDocument::serialize(v, OrvJsonDocument::Compact).toStdString()
        << (v.isUndefined() ? " (undefined)" : "");
}

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Takes a value of any type, not just containers, and adds no newline. An undefined value is
// written as null, so this text cannot tell the two apart.
std::string compact(const OrvJsonValue &v)
{
    return OrvJsonDocument::serialize(v, OrvJsonDocument::Compact).toStdString();
}

// This form ends with a newline, for scalars too: 42 gives "42" and a line break.
std::string indented(const OrvJsonValue &v)
{
    return OrvJsonDocument::serialize(v, OrvJsonDocument::Indented).toStdString();
}

// A failed parse is recorded without stopping the test, and the caller then gets the undefined
// value.
OrvJsonValue parseOk(std::string_view text)
{
    OrvJsonParseError error;
    OrvJsonValue v = OrvJsonValue::fromJson(text, &error);
    EXPECT_EQ(error.error, OrvJsonParseError::NoError) << error.errorString().toStdString() << " at " << error.offset;
    return v;
}

// A nested text together with the place where a depth error is expected.
struct Nesting
{
    std::string text;
    int lastOpening; // offset of the innermost opening bracket
};

// Text with `depth` containers, each inside the one before; the container at
// `level` is an object when objectAt(level).
Nesting containers(int depth, bool (*objectAt)(int level))
{
    Nesting n{"", 0};
    std::string closing;
    for (int level = 0; level < depth; ++level) {
        // Taken before the bracket is appended, so after the loop it is the offset of the
        // innermost one. Two nested objects open at 0 and 5, because the object opening is five
        // characters long.
        n.lastOpening = int(n.text.size());
        n.text += objectAt(level) ? R"({"k":)" : "[";
        // Closing brackets are collected in opening order and appended in reverse, so the
        // innermost container closes first.
        closing += objectAt(level) ? '}' : ']';
    }
    // An array may stay empty, but an object's opening ends after the colon and needs a value to
    // be valid.
    if (depth > 0 && objectAt(depth - 1))
        n.text += "0"; // the innermost member's value
    n.text.append(closing.rbegin(), closing.rend());
    return n;
}

// ---------------------------------------------------------------------------
// The public conformance suite

struct SuiteFile
{
    std::string name;
    std::string bytes;
};

// Loads the suite files of one group: names begin with y for texts to accept, n for texts to
// reject and i for those where either outcome is allowed.
std::vector<SuiteFile> suiteFiles(char prefix)
{
    const std::filesystem::path dir = std::filesystem::path(ORV_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";
    std::vector<SuiteFile> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The length is tested first, so that both characters looked at exist.
        if (name.size() < 2 || name[0] != prefix || name[1] != '_')
            continue;
        // Binary mode keeps the bytes as they are on disk; translated line ends would change both
        // the input and the error offsets.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files.push_back({name, bytes.str()});
    }
    // Directory iteration has no defined order; sorting gives failures the same order on each run.
    std::sort(files.begin(), files.end(), [](const SuiteFile &a, const SuiteFile &b) { return a.name < b.name; });
    return files;
}

TEST(JsonSuiteTest, AcceptsEveryValidText)
{
    const auto files = suiteFiles('y');
    // Without this, a missing or empty suite directory would pass with nothing tested.
    ASSERT_FALSE(files.empty()) << "suite not found under " << ORV_TEST_DATA_DIR;
    for (const SuiteFile &file : files) {
        SCOPED_TRACE(file.name);
        OrvJsonParseError error;
        const OrvJsonValue value = OrvJsonValue::fromJson(file.bytes, &error);
        EXPECT_EQ(error.error, OrvJsonParseError::NoError)
            << error.errorString().toStdString() << " at " << error.offset;
        EXPECT_FALSE(value.isUndefined());
        // What we write reads back as the same value, in both forms.
        EXPECT_EQ(OrvJsonValue::fromJson(compact(value)), value);
        EXPECT_EQ(OrvJsonValue::fromJson(indented(value)), value);
        // A document takes exactly the texts with a container at the top.
        const OrvJsonDocument document = OrvJsonDocument::fromJson(file.bytes, &error);
        // Scalars are valid values but not valid documents, so the same text gives NoError from
        // one reader and MissingObject from the other.
        if (value.isObject() || value.isArray()) {
            EXPECT_EQ(error.error, OrvJsonParseError::NoError);
            EXPECT_EQ(document.isObject(), value.isObject());
            EXPECT_EQ(document.isArray(), value.isArray());
        } else {
            EXPECT_EQ(error.error, OrvJsonParseError::MissingObject);
            EXPECT_TRUE(document.isNull());
        }
    }
}

TEST(JsonSuiteTest, RejectsEveryInvalidText)
{
    const auto files = suiteFiles('n');
    ASSERT_FALSE(files.empty()) << "suite not found under " << ORV_TEST_DATA_DIR;
    for (const SuiteFile &file : files) {
        SCOPED_TRACE(file.name);
        OrvJsonParseError error;
        const OrvJsonValue value = OrvJsonValue::fromJson(file.bytes, &error);
        EXPECT_NE(error.error, OrvJsonParseError::NoError);
        EXPECT_TRUE(value.isUndefined());
        EXPECT_GE(error.offset, 0);
        // The offset may equal the size: an error found at the end of the text points just past
        // its last byte.
        EXPECT_LE(size_t(error.offset), file.bytes.size());
        EXPECT_TRUE(OrvJsonDocument::fromJson(file.bytes).isNull());
    }
}

TEST(JsonSuiteTest, ImplementationDefinedTextsGiveAUsableOutcome)
{
    const auto files = suiteFiles('i');
    ASSERT_FALSE(files.empty()) << "suite not found under " << ORV_TEST_DATA_DIR;
    for (const SuiteFile &file : files) {
        SCOPED_TRACE(file.name);
        OrvJsonParseError error;
        const OrvJsonValue value = OrvJsonValue::fromJson(file.bytes, &error);
        // Refusing is allowed here, but it must leave an undefined value and not half a result.
        if (error.error != OrvJsonParseError::NoError) {
            EXPECT_TRUE(value.isUndefined());
            continue;
        }
        // Accepted: repaired strings and out-of-range numbers still write valid text.
        const std::string text = compact(value);
        // Checks that the text parses, not that the value is equal: a number such as 1e400 is
        // written as null and could not compare equal.
        OrvJsonParseError again;
        OrvJsonValue::fromJson(text, &again);
        EXPECT_EQ(again.error, OrvJsonParseError::NoError) << text;
    }
}

// ---------------------------------------------------------------------------
// Readings

TEST(JsonValueTest, ToIntGivesOnlyWholeNumbersInTheSigned32BitRange)
{
    // A value that no row holds, so getting it back can only mean that the default was used.
    constexpr int def = -99;
    // Both ends of the range are included: 2147483647 and -2147483648 are given back, one step
    // further gives the default. Fractions are not truncated and strings of digits are not
    // converted.
    struct Case
    {
        const char *label;
        OrvJsonValue value;
        int expected;
    } cases[] = {
        {"3", 3, 3},
        {"-3", -3, -3},
        {"0", 0, 0},
        {"-0.0", -0.0, 0},
        {"7.0 parsed", parseOk("7.0"), 7},
        {"1e3 parsed", parseOk("1e3"), 1000},
        {"7.5", 7.5, def},
        {"-0.5", -0.5, def},
        {"2^31 - 1", 2147483647.0, 2147483647},
        {"2^31", 2147483648.0, def},
        {"-2^31", -2147483648.0, std::numeric_limits<int>::min()},
        {"-2^31 - 1", -2147483649.0, def},
        {"1e300", 1e300, def},
        {"infinity", std::numeric_limits<double>::infinity(), def},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), def},
        {"string of digits", "12", def},
        {"null", OrvJsonValue::Null, def},
        {"undefined", OrvJsonValue::Undefined, def},
        {"true", true, def},
        {"array", OrvJsonArray{1}, def},
        {"object", OrvJsonObject{{"a", 1}}, def},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.toInt(def), c.expected);
    }
    EXPECT_EQ(OrvJsonValue("12").toInt(), 0); // the default default
}

// The range is wider than for toInt, so 2^40 is given back whole, but it ends where doubles stop
// being able to hold each whole number.
TEST(JsonValueTest, ToIntegerGivesWholeNumbersWithinTwoToThe53)
{
    constexpr orvint64 def = -99;
    // Adding 1 to this rounds back to the same double, so the row beyond the limit adds 2, the
    // next value that exists.
    const double limit = 9007199254740992.0; // 2^53
    struct Case
    {
        const char *label;
        OrvJsonValue value;
        orvint64 expected;
    } cases[] = {
        {"2^53", limit, orvint64(1) << 53},
        {"-2^53", -limit, -(orvint64(1) << 53)},
        {"2^53 + 2", limit + 2, def},
        {"2^40", std::ldexp(1.0, 40), orvint64(1) << 40},
        {"orvint64 constructor", OrvJsonValue(orvint64(123456789012)), 123456789012},
        {"1.5", 1.5, def},
        {"string", "5", def},
        {"bool", false, def},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.toInteger(def), c.expected);
    }
}

// One value of each type goes through all the readings; only the reading of its own type may give
// something other than the default.
TEST(JsonValueTest, EachReadingGivesItsDefaultForOtherTypes)
{
    const OrvJsonValue values[] = {OrvJsonValue::Null, OrvJsonValue::Undefined, true, 2.5, "text",
                                   OrvJsonArray{1},    OrvJsonObject{{"k", 1}}};
    for (const OrvJsonValue &v : values) {
        // Null and undefined both show as null in this trace.
        SCOPED_TRACE(compact(v));
        // The one bool in the list is true, so the result equals isBool() for all of them.
        EXPECT_EQ(v.toBool(false), v.isBool());
        EXPECT_EQ(v.toDouble(-1), v.isDouble() ? 2.5 : -1);
        EXPECT_EQ(v.toString(), v.isString() ? "text" : "");
        EXPECT_EQ(v.toString("fallback"), v.isString() ? "text" : "fallback");
        // The array and the object hold one entry each, so size 1 means the content was read and
        // size 0 means the empty default.
        EXPECT_EQ(v.toArray().size(), v.isArray() ? 1 : 0);
        EXPECT_EQ(v.toObject().size(), v.isObject() ? 1 : 0);
        EXPECT_EQ(v["k"].isUndefined(), !v.isObject());
        EXPECT_EQ(v[0].isUndefined(), !v.isArray());
    }
    // A stored false is a real value; the default of true must not replace it.
    EXPECT_FALSE(OrvJsonValue(false).toBool(true));
}

// The number constructors all end in the single type Double, and a null character pointer makes a
// string, unlike nullptr, which makes Null.
TEST(JsonValueTest, ConstructorsGiveTheirTypes)
{
    struct Case
    {
        const char *label;
        OrvJsonValue value;
        OrvJsonValue::Type type;
    } cases[] = {
        {"default", OrvJsonValue(), OrvJsonValue::Null},
        {"nullptr", OrvJsonValue(nullptr), OrvJsonValue::Null},
        {"Undefined", OrvJsonValue(OrvJsonValue::Undefined), OrvJsonValue::Undefined},
        {"Array type", OrvJsonValue(OrvJsonValue::Array), OrvJsonValue::Array},
        {"bool", OrvJsonValue(false), OrvJsonValue::Bool},
        {"int", OrvJsonValue(1), OrvJsonValue::Double},
        {"unsigned", OrvJsonValue(1u), OrvJsonValue::Double},
        {"orvint64", OrvJsonValue(orvint64(1)), OrvJsonValue::Double},
        {"long long", OrvJsonValue(1LL), OrvJsonValue::Double},
        {"double", OrvJsonValue(1.5), OrvJsonValue::Double},
        {"const char *", OrvJsonValue("x"), OrvJsonValue::String},
        {"null const char *", OrvJsonValue(static_cast<const char *>(nullptr)), OrvJsonValue::String},
        {"std::string", OrvJsonValue(std::string("x")), OrvJsonValue::String},
        {"OrvString", OrvJsonValue(OrvString("x")), OrvJsonValue::String},
        {"array", OrvJsonValue(OrvJsonArray()), OrvJsonValue::Array},
        {"object", OrvJsonValue(OrvJsonObject()), OrvJsonValue::Object},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.type(), c.type);
    }
}

TEST(JsonValueTest, StringsOfEveryLengthKeepTheirBytes)
{
    // Short strings live inside the value, longer ones in a shared block.
    for (size_t length : {0, 1, 13, 14, 15, 16, 100}) {
        // The lengths from 13 to 16 lie close together to catch an error by one where storage
        // changes from inside the value to a block.
        SCOPED_TRACE(length);
        std::string bytes;
        for (size_t i = 0; i < length; ++i)
            bytes.push_back(char('a' + i % 26));
        const OrvJsonValue v(bytes);
        // The copy is checked as well as the original, since a short string and a shared block are
        // copied in different ways.
        const OrvJsonValue copy = v;
        EXPECT_EQ(v.toStringView(), bytes);
        EXPECT_EQ(copy.toString().toStdString(), bytes);
        EXPECT_EQ(copy, v);
        EXPECT_EQ(parseOk(compact(v)), v);
    }
    // Bytes that are not UTF-8 are repaired on the way in.
    EXPECT_EQ(OrvJsonValue("a\xff"sv).toStringView(), "a\xEF\xBF\xBD");
}

// The values in the list are all meant to differ, so each pair is compared in both orders and only
// a value with itself may be equal.
TEST(JsonValueTest, EqualityCrossCheck)
{
    // With the literals of 14 and 15 characters, this covers short strings, the edge and a clearly
    // long one.
    std::string longText(40, 'x');
    // An array in an array is spelled as a value: with one element of its own
    // type, a braced list copies under clang and nests under g++.
    const std::vector<OrvJsonValue> distinct = {
        OrvJsonValue::Null,
        OrvJsonValue::Undefined,
        true,
        false,
        0,
        1,
        -1.5,
        "",
        "a",
        "abcdefghijklmn",
        "abcdefghijklmno",
        longText,
        OrvJsonArray{},
        OrvJsonArray{1},
        OrvJsonArray{1, 2},
        OrvJsonArray{2, 1},
        OrvJsonArray{OrvJsonValue(OrvJsonArray{})},
        OrvJsonObject{},
        OrvJsonObject{{"a", 1}},
        OrvJsonObject{{"a", 2}},
        OrvJsonObject{{"b", 1}},
        OrvJsonObject{{"a", 1}, {"b", 1}},
    };
    for (size_t i = 0; i < distinct.size(); ++i) {
        for (size_t j = 0; j < distinct.size(); ++j) {
            // Undefined prints as null here, so two different pairs can show the same trace.
            SCOPED_TRACE(compact(distinct[i]) + " vs " + compact(distinct[j]));
            EXPECT_EQ(distinct[i] == distinct[j], i == j);
        }
        // Equal to a copy and, undefined aside, to its own text read back.
        const OrvJsonValue copy = distinct[i];
        EXPECT_EQ(copy, distinct[i]);
        // Undefined is written as null and would read back as Null, which is a different value.
        if (!distinct[i].isUndefined()) {
            EXPECT_EQ(parseOk(compact(distinct[i])), distinct[i]);
        }
    }
    // Numbers compare as doubles do: the two zeros are equal, and NaN is not equal even to another
    // NaN.
    EXPECT_EQ(OrvJsonValue(0.0), OrvJsonValue(-0.0));
    EXPECT_NE(OrvJsonValue(std::nan("")), OrvJsonValue(std::nan("")));
}

// ---------------------------------------------------------------------------
// Containers

TEST(JsonArrayTest, ReadsAndWritesByIndex)
{
    OrvJsonArray a{1, "two", true};
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a.at(1), OrvJsonValue("two"));
    EXPECT_EQ(a[2], OrvJsonValue(true));
    // Reading outside the array, on either side, gives undefined and does not grow it.
    EXPECT_TRUE(a.at(3).isUndefined());
    EXPECT_TRUE(a.at(-1).isUndefined());
    EXPECT_EQ(a.first(), OrvJsonValue(1));
    EXPECT_EQ(a.last(), OrvJsonValue(true));
    EXPECT_TRUE(a.contains("two"));
    EXPECT_FALSE(a.contains(2));

    // Insert positions outside the array are clamped to its nearer end. Starting from
    // [1,"two",true], these three calls give ["start",0,1,"two",true,"end"].
    a.insert(0, 0);
    a.insert(100, "end");  // beyond the end: appended
    a.insert(-5, "start"); // before the start: prepended
    // An array is added as a single element, not spliced in, so the result ends with [9].
    a.append(OrvJsonArray{9});
    a.replace(1, "zero");
    // Unlike insert, replace does nothing when the index is outside the array.
    a.replace(99, "ignored");
    EXPECT_EQ(compact(a), R"(["start","zero",1,"two",true,"end",[9]])");

    // Removing outside the array changes nothing, so just the first and last elements go here,
    // leaving "two" at index 2 for the call to takeAt.
    a.removeAt(99);
    a.removeAt(-1);
    a.removeFirst();
    a.removeLast();
    EXPECT_EQ(a.takeAt(2), OrvJsonValue("two"));
    // Taking from outside the array gives undefined and leaves the array alone; the text below
    // confirms it.
    EXPECT_TRUE(a.takeAt(10).isUndefined());
    EXPECT_EQ(compact(a), R"(["zero",1,true,"end"])");

    std::vector<std::string> seen;
    for (const OrvJsonValue &v : a)
        seen.push_back(compact(v));
    EXPECT_EQ(seen, (std::vector<std::string>{R"("zero")", "1", "true", R"("end")"}));

    a.clear();
    EXPECT_TRUE(a.isEmpty());
    // On an empty array both ends read as undefined, so callers need no check for emptiness first.
    EXPECT_TRUE(a.first().isUndefined());
    EXPECT_TRUE(a.last().isUndefined());
    EXPECT_EQ(a.begin(), a.end());
}

// Appends far past a small capacity and then reads back each index, so an element lost or moved
// wrongly while growing shows up.
TEST(JsonArrayTest, GrowsByAppending)
{
    OrvJsonArray a;
    for (int i = 0; i < 1000; ++i)
        a.append(i);
    ASSERT_EQ(a.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(a[i].toInt(-1), i);
}

TEST(JsonObjectTest, KeepsMembersSortedAndLastInsertWins)
{
    // The repeated key collapses into one member with the later value, 6, so the size is 2 and not
    // 3.
    OrvJsonObject o{{"type", 10}, {"id", 3}, {"type", 6}};
    EXPECT_EQ(o.size(), 2);
    EXPECT_EQ(o["type"].toInt(), 6);
    EXPECT_EQ(o.keys(), (OrvList<OrvString>{"id", "type"}));

    // Inserted last but listed first: members are ordered by key, not by insertion.
    o.insert("args", OrvJsonArray{2, 3});
    o.insert("id", 17); // replaces
    o.insert(OrvString("method"), "add");
    EXPECT_EQ(compact(o), R"({"args":[2,3],"id":17,"method":"add","type":6})");

    // Keys are accepted as literals, OrvString and std::string, and must find the same member.
    EXPECT_TRUE(o.contains("method"));
    EXPECT_TRUE(o.contains(OrvString("method")));
    EXPECT_TRUE(o.contains(std::string("method")));
    EXPECT_FALSE(o.contains("object"));
    EXPECT_TRUE(o.value("object").isUndefined());
    EXPECT_TRUE(o["object"].isUndefined());
    // A missing key gives end(), while value() and the index operator give undefined.
    EXPECT_EQ(o.find("object"), o.end());
    EXPECT_EQ(o.find("id").value(), OrvJsonValue(17));

    EXPECT_EQ(o.take("method"), OrvJsonValue("add"));
    // The first take removed the member, so the second finds nothing and gives undefined.
    EXPECT_TRUE(o.take("method").isUndefined());
    o.remove("type");
    o.remove("nothing");
    EXPECT_EQ(compact(o), R"({"args":[2,3],"id":17})");

    std::vector<std::string> keys;
    // Iterating gives key and value pairs in key order, so the expected list is sorted.
    for (const auto &[key, value] : o)
        keys.push_back(key.toStdString() + "=" + compact(value));
    EXPECT_EQ(keys, (std::vector<std::string>{"args=[2,3]", "id=17"}));
    for (auto it = o.begin(); it != o.end(); ++it)
        EXPECT_EQ(o.value(it.key()), it.value());

    o.clear();
    EXPECT_TRUE(o.isEmpty());
}

// The text lists k49 down to k0 twice. The first pass carries 99 to 50 and the second 49 to 0, so
// the later member of each pair has the value equal to its key's number.
TEST(JsonObjectTest, ManyMembersInAnyOrder)
{
    // Beyond the small-object path of sorting, with duplicates.
    std::string text = "{";
    for (int i = 99; i >= 0; --i)
        text += "\"k" + std::to_string(i % 50) + "\":" + std::to_string(i) + (i ? "," : "}");
    const OrvJsonObject o = parseOk(text).toObject();
    ASSERT_EQ(o.size(), 50);
    const auto keys = o.keys();
    // The order is that of strings, not of numbers: k10 comes before k2.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(o.value("k" + std::to_string(i)).toInt(-1), i) << "the later text, the smaller number, wins";
}

// Insertion in every order a builder might use, with repeats and reads in
// between, against an ordered map of the same inserts.
TEST(JsonObjectTest, InsertsInAnyOrderMatchAnOrderedMap)
{
    // One way of building an object: the key chosen at each step, how often it is read meanwhile,
    // and how much room is reserved first.
    struct Case
    {
        const char *name;
        int count;
        int (*keyOf)(int i, int count);
        // Reads matter because an object built out of order is sorted when it is first read, so
        // inserts after a read continue from a sorted state.
        int readEvery;    // 0: no reads while building
        int reserved = 0; // room asked for before building
    };
    // 37 and 300 share no factor, so (i * 37) % 300 visits each key once in scattered order. The
    // steps modulo 101 and modulo 40 return to earlier keys, which tests replacement: 120 inserts
    // into 40 keys write each of them three times.
    const Case cases[] = {
        {"ascending", 300, [](int i, int) { return i; }, 0},
        {"descending", 300, [](int i, int n) { return n - 1 - i; }, 0},
        {"scattered", 300, [](int i, int n) { return (i * 37) % n; }, 0},
        {"scattered with repeats", 300, [](int i, int) { return (i * 7) % 101; }, 0},
        {"scattered, read now and then", 300, [](int i, int n) { return (i * 37) % n; }, 17},
        {"repeats, read after each", 120, [](int i, int) { return (i * 11) % 40; }, 1},
        {"small, scattered", 10, [](int i, int n) { return (i * 3) % n; }, 0},
        {"ascending, room for all", 300, [](int i, int) { return i; }, 0, 300},
        {"ascending, room for fewer", 300, [](int i, int) { return i; }, 0, 7},
        {"scattered with repeats, room for all", 300, [](int i, int) { return (i * 7) % 101; }, 0, 300},
        {"repeats, read after each, room for more", 120, [](int i, int) { return (i * 11) % 40; }, 1, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrvJsonObject object;
        // Rows without a reservation pass 0, which has to be harmless. Reserving adds room but no
        // members.
        object.reserve(c.reserved);
        EXPECT_TRUE(object.isEmpty());
        std::map<std::string, int> model;
        for (int i = 0; i < c.count; ++i) {
            // Numbers are not padded, so member10 sorts before member2. The map orders its strings
            // the same way, which makes it a fair model.
            const std::string key = "member" + std::to_string(c.keyOf(i, c.count));
            object.insert(OrvString(key), i);
            model[key] = i;
            if (c.readEvery && i % c.readEvery == 0) {
                // Repeats replace a member, so the size follows the number of different keys and
                // not the number of inserts.
                ASSERT_EQ(object.size(), orvsizetype(model.size()));
                // The key was written in this very step, so its value must be i even when an older
                // entry for the same key exists.
                ASSERT_EQ(object.value(key).toInt(-1), i);
            }
        }
        ASSERT_EQ(object.size(), orvsizetype(model.size()));
        std::string expected = "{";
        // The map yields its keys in order, so this is the text a sorted object has to write. The
        // length is 1 before the first member, which is how the comma is left out there.
        for (const auto &[key, value] : model)
            expected += (expected.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(value);
        expected += "}";
        EXPECT_EQ(compact(object), expected);
        // Equality must not depend on how the object was built: the parsed one read its members in
        // key order.
        EXPECT_EQ(object, parseOk(expected).toObject());
        for (const auto &[key, value] : model)
            EXPECT_EQ(object.value(key).toInt(-1), value) << key;
    }
}

TEST(JsonObjectTest, WritesToACopyOfAnObjectBuiltOutOfOrder)
{
    OrvJsonObject object;
    // Descending inserts leave the object out of order, and nothing reads it before the copy is
    // made.
    for (int i = 40; i > 0; --i)
        object.insert(OrvString("k" + std::to_string(i)), i);
    OrvJsonObject copy = object; // shares the block before its first read
    // Asking for room on a copy must not change what either object holds.
    copy.reserve(100);
    EXPECT_EQ(copy, object);
    copy.insert("k0", 0);
    copy.remove("k40");
    EXPECT_EQ(object.size(), 40);
    // One member was added and another removed, so the count matches the original's although the
    // contents differ.
    EXPECT_EQ(copy.size(), 40);
    EXPECT_TRUE(object.contains("k40"));
    EXPECT_FALSE(object.contains("k0"));
    EXPECT_EQ(copy.value("k0").toInt(-1), 0);
    // Taking a member moves it out of the copy alone; the original must still have k1.
    EXPECT_EQ(copy.take("k1").toInt(-1), 1);
    EXPECT_EQ(object.value("k1").toInt(-1), 1);
}

TEST(JsonValueTest, IndexesIntoNestedValues)
{
    const OrvJsonValue message = parseOk(R"({"type":6,"object":"counter","method":"add","args":[2,3],"id":17})");
    EXPECT_EQ(message["args"][1].toInt(), 3);
    EXPECT_EQ(message["object"].toString(), "counter");
    EXPECT_TRUE(message["args"][2].isUndefined());
    // Indexing an undefined value gives undefined again, so a chain of lookups needs one check at
    // the end.
    EXPECT_TRUE(message["missing"]["deeper"].isUndefined());
}

// ---------------------------------------------------------------------------
// Copy-on-write

TEST(JsonSharingTest, WritingToACopyNeverChangesTheOriginal)
{
    // Holds a nested array, a nested object and a longer string, so that a change can reach data
    // the copies share at several levels.
    const OrvJsonObject original = parseOk(R"({"list":[1,[2]],"name":"a long enough name","obj":{"k":1}})").toObject();
    const std::string before = compact(original);

    struct Case
    {
        const char *label;
        // Edits the copy in place; the original is compared with its text afterwards.
        void (*change)(OrvJsonObject &copy);
    } cases[] = {
        {"insert", [](OrvJsonObject &c) { c.insert("new", 1); }},
        {"replace", [](OrvJsonObject &c) { c.insert("name", "other"); }},
        {"remove", [](OrvJsonObject &c) { c.remove("list"); }},
        {"take", [](OrvJsonObject &c) { c.take("obj"); }},
        {"clear", [](OrvJsonObject &c) { c.clear(); }},
        {"nested array",
         [](OrvJsonObject &c) {
             // toArray() gives an array of its own, so an edit reaches the object only once the
             // array is inserted back.
             OrvJsonArray list = c["list"].toArray();
             list.append(3);
             list.replace(0, "x");
             c.insert("list", list);
         }},
        {"array nested in array",
         [](OrvJsonObject &c) {
             OrvJsonArray list = c["list"].toArray();
             // Two levels down, each container has to be put back into the one around it: inner
             // into list, then list into the object.
             OrvJsonArray inner = list[1].toArray();
             inner.append(99);
             list.replace(1, inner);
             c.insert("list", list);
         }},
        {"nested object",
         [](OrvJsonObject &c) {
             OrvJsonObject obj = c["obj"].toObject();
             obj.insert("k", 2);
             c.insert("obj", obj);
         }},
        {"itself inside itself", [](OrvJsonObject &c) { c.insert("self", c); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        OrvJsonObject copy = original;
        c.change(copy);
        EXPECT_EQ(compact(original), before);
        // The copy has to differ, or a change that did nothing would pass as well.
        EXPECT_NE(copy, original);
    }
}

TEST(JsonSharingTest, NestedValuesTakenOutStayIndependent)
{
    OrvJsonObject object{{"list", OrvJsonArray{1, 2}}};
    // An array taken out and a value held by itself must both survive changes to the object they
    // came from.
    OrvJsonArray taken = object["list"].toArray();
    const OrvJsonValue held = object["list"];
    taken.append(3);
    // Replaces the member while its former value is still held, which must go on reading [1,2].
    object.insert("list", OrvJsonArray{});
    EXPECT_EQ(compact(taken), "[1,2,3]");
    EXPECT_EQ(compact(held), "[1,2]");

    OrvJsonArray array{1};
    array.append(array); // the array as it was, not a cycle
    array.append(array);
    // The steps are [1], then [1,[1]], then [1,[1],[1,[1]]]; each append adds the array as it
    // stood before the call.
    EXPECT_EQ(compact(array), "[1,[1],[1,[1]]]");
}

// Containers of every small size: each child is written once, in order,
// and let go exactly once (the copies held outside stay whole; a lost or
// doubled release shows in the sanitizer builds).
TEST(JsonSharingTest, ContainersOfEverySizeWriteAndLetGoOfEachChild)
{
    for (int n = 0; n <= 20; ++n) {
        SCOPED_TRACE(n);
        // Declared outside the inner block, so the children outlive the array and the object that
        // shared them.
        std::vector<OrvJsonValue> held;
        std::string expectedArray = "[";
        std::string expectedObject = "{";
        {
            OrvJsonArray array;
            OrvJsonObject object;
            for (int i = 0; i < n; ++i) {
                // Odd children are containers with a container inside, even ones are strings that
                // need a block, so both kinds of shared data sit side by side.
                const OrvJsonValue child = i % 2 ? OrvJsonValue(OrvJsonArray{i, OrvJsonObject{{"k", i}}})
                                                 : OrvJsonValue("a string long enough for a block of its own "
                                                                + std::to_string(i));
                held.push_back(child);
                array.append(child);
                // A single letter from a to t keeps insertion order and key order the same, so the
                // expected text can be built in step with the inserts.
                const std::string key = "m" + std::string(1, char('a' + i));
                object.insert(OrvString(key), child);
                const std::string text = compact(child);
                expectedArray += (i ? "," : "") + text;
                expectedObject += (i ? ",\"" : "\"") + key + "\":" + text;
            }
            EXPECT_EQ(compact(array), expectedArray + "]");
            // The inner array is wrapped as a value so that the braces nest it and cannot be taken
            // as a copy.
            EXPECT_EQ(compact(OrvJsonArray{OrvJsonValue(array)}), "[" + expectedArray + "]]");
            EXPECT_EQ(compact(object), expectedObject + "}");
        }
        // The containers are gone by now. Each child still has to write its text, which contains
        // its own number in both kinds.
        for (int i = 0; i < n; ++i) {
            const std::string text = compact(held[size_t(i)]);
            EXPECT_NE(text.find(std::to_string(i)), std::string::npos) << text;
        }
    }
}

// Four threads copy, change and write the same object at once. Each changes its own copy, so the
// original may be read without a lock as long as sharing and releasing blocks works across
// threads.
TEST(JsonSharingTest, CopiesOnSeveralThreads)
{
    const OrvJsonObject shared = parseOk(R"({"a":[1,2,3],"b":{"c":"a string long enough for a block"}})").toObject();
    const std::string before = compact(shared);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 500; ++i) {
                OrvJsonObject copy = shared;
                OrvJsonArray a = copy["a"].toArray();
                a.append(t);
                copy.insert("a", a);
                copy.insert("t", t);
                (void)compact(copy["b"]);
            }
        });
    }
    // All threads are joined before the original is compared, so no copy is still being made or
    // released then.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(compact(shared), before);
}

// The first reads of an object built out of order sort it; threads reading
// copies at once must all see it sorted.
TEST(JsonSharingTest, ThreadsReadCopiesOfAnObjectBuiltOutOfOrder)
{
    // Whether the first reads overlap is a matter of timing, so the whole setup is repeated with
    // an unread object each round.
    for (int round = 0; round < 20; ++round) {
        OrvJsonObject built;
        // 29 and 64 share no factor, so the 64 inserts give 64 different keys in scattered order.
        for (int i = 0; i < 64; ++i)
            built.insert(OrvString("k" + std::to_string((i * 29) % 64)), i);
        // Made before anything reads the object, so the threads get it while it is still out of
        // order.
        const OrvJsonValue holder = built;
        std::vector<std::thread> threads;
        // Sized in advance, so that each thread writes its own element and the vector never moves.
        std::vector<std::string> seen(4);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&holder, &seen, t] {
                const OrvJsonObject copy = holder.toObject();
                // Odd threads write their copy and even ones the common value, so both ways to a
                // first read run at the same time.
                seen[size_t(t)] = compact(t % 2 ? OrvJsonValue(copy) : holder) + std::to_string(copy.size());
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        for (const std::string &text : seen)
            ASSERT_EQ(text, compact(built) + "64");
    }
}

// ---------------------------------------------------------------------------
// Text forms

TEST(JsonTextTest, CanonicalTextsRoundTripInBothForms)
{
    // The indented form uses four spaces per level, keeps empty containers on one line and ends
    // with a newline; the compact form has neither spaces nor a final newline.
    struct Case
    {
        const char *compact;
        const char *indented;
    } cases[] = {
        {"{}", "{}\n"},
        {"[]", "[]\n"},
        {R"({"a":1})", "{\n    \"a\": 1\n}\n"},
        {R"([1,"two",true,false,null])", "[\n    1,\n    \"two\",\n    true,\n    false,\n    null\n]\n"},
        {R"({"a":{},"b":[]})", "{\n    \"a\": {},\n    \"b\": []\n}\n"},
        {"[[[]]]", "[\n    [\n        []\n    ]\n]\n"},
        {R"({"args":[2,3],"id":17,"method":"add","object":"counter","type":6})",
         "{\n    \"args\": [\n        2,\n        3\n    ],\n    \"id\": 17,\n    \"method\": \"add\",\n"
         "    \"object\": \"counter\",\n    \"type\": 6\n}\n"},
        {R"([{"a":[{"b":null}]}])",
         "[\n    {\n        \"a\": [\n            {\n                \"b\": null\n            }\n        ]\n    }\n]\n"},
        {"[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", "[\n    \"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\n]\n"},
        {R"(["a\"b\\c\n"])", "[\n    \"a\\\"b\\\\c\\n\"\n]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compact);
        const OrvJsonDocument fromCompact = OrvJsonDocument::fromJson(c.compact);
        const OrvJsonDocument fromIndented = OrvJsonDocument::fromJson(c.indented);
        ASSERT_FALSE(fromCompact.isNull());
        EXPECT_EQ(fromCompact.toJson(OrvJsonDocument::Compact), c.compact);
        EXPECT_EQ(fromCompact.toJson(OrvJsonDocument::Indented), c.indented);
        EXPECT_EQ(fromCompact.toJson(), c.indented) << "indented is the default";
        // White space carries no meaning, so both texts must parse to equal documents.
        EXPECT_EQ(fromIndented, fromCompact);
    }
}

// Valid texts that the writer would not produce itself: members out of order or repeated, other
// number spellings and needless escapes. A repeated key keeps its last value, even when the type
// changes from a number to an object.
TEST(JsonTextTest, OtherTextsComeOutCanonical)
{
    struct Case
    {
        const char *input;
        const char *compact;
    } cases[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {" \t\r\n[ 1 , 2 ]\n ", "[1,2]"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":1,"b":0,"a":{"c":3}})", R"({"a":{"c":3},"b":0})"},
        {"[1.0, 1E2, 1e-2, -0, 0.5e1]", "[1,100,0.01,0,5]"},
        {R"(["\u0041\/\b\f\t"])", R"(["A/\b\f\t"])"},
        {R"(["\u007f\u0001\u001F"])", "[\"\x7F\\u0001\\u001f\"]"},
        {"[12345678901234567890]", "[12345678901234567000]"},
        {"[1e400, -1e400, 1e-400]", "[null,null,0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(compact(parseOk(c.input)), c.compact);
    }
}

// Plain digits are used up to 1e20 and down to 0.000001; from 1e21 up and at 1e-7 the exponent
// form takes over. The shortest digits that read back the same are written, padded with zeros, so
// 9223372036854775808 appears as 9223372036854776000.
TEST(JsonTextTest, NumbersPrintLikeJavaScript)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        const char *text;
    } cases[] = {
        {3, "3"},
        {-3, "-3"},
        {0, "0"},
        {-0.0, "0"},
        {9007199254740992.0, "9007199254740992"},
        {-9007199254740992.0, "-9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {9223372036854775808.0, "9223372036854776000"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {1e300, "1e+300"},
        {0.1, "0.1"},
        {-7.5, "-7.5"},
        {123.456, "123.456"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-10, "1.5e-10"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {inf, "null"},
        {-inf, "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = compact(c.value);
        EXPECT_EQ(text, c.text);
        // Infinity and NaN are written as null and have no number to read back. Negative zero is
        // written as 0 and still compares equal.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(parseOk(text).toDouble(), c.value) << "reads back exactly";
        }
    }
    // Whole numbers that come in as text stay whole on the way out.
    EXPECT_EQ(compact(parseOk("[2, 17, -40, 1000000]")), "[2,17,-40,1000000]");
}

TEST(JsonTextTest, StringsAreEscapedOnlyWhereNeeded)
{
    struct Case
    {
        // A view with a length, so that the row with a zero byte keeps the text after that byte.
        std::string_view text;
        // Escapes are limited to quotes, backslashes and control characters; the slash, the byte
        // 7F and multibyte characters are written as they are.
        const char *json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"quote\"", R"("quote\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"/", R"("/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"nul\0byte"sv, R"("nul\u0000byte")"},
        {"\x7F", "\"\x7F\""},
        {"\xC3\xA9 \xF0\x9D\x84\x9E", "\"\xC3\xA9 \xF0\x9D\x84\x9E\""},
        {"a string long enough for the wide scan, with \"quotes\" near the end\n",
         R"("a string long enough for the wide scan, with \"quotes\" near the end\n")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const OrvJsonValue v(OrvString::fromValidUtf8(std::string(c.text)));
        EXPECT_EQ(compact(v), c.json);
        EXPECT_EQ(parseOk(c.json).toStringView(), c.text);
    }
    // Every control character survives a round trip.
    std::string all;
    // The string includes the zero byte, so it is built character by character instead of from a
    // literal.
    for (int c = 0; c < 0x20; ++c)
        all.push_back(char(c));
    all += "\x7F\"\\";
    const OrvJsonValue v(OrvString::fromValidUtf8(all));
    EXPECT_EQ(parseOk(compact(v)).toStringView(), all);
}

// Strings are read in 16-byte pieces, short ones from where the value holds
// them: every length from empty to past two pieces, with a byte to escape
// at every offset (or none), as a value and as a key, as the plain rule gives.
TEST(JsonTextTest, EveryLengthWithAnEscapeAtEveryOffset)
{
    const auto escaped = [](std::string_view text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\')
                out += std::string("\\") + c;
            else if (c == '\n')
                out += "\\n";
            else if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 0xF];
            else
                out += c;
        }
        return out + "\"";
    };
    for (size_t length = 0; length <= 40; ++length) {
        // Running up to and including the length gives one pass where no position matches, so the
        // text has no special byte.
        for (size_t at = 0; at <= length; ++at) {
            for (const char special : {'"', '\\', '\n', '\x01', '\x7f'}) {
                std::string text;
                for (size_t i = 0; i < length; ++i)
                    text.push_back(i == at ? special : char('a' + i % 26));
                SCOPED_TRACE("length " + std::to_string(length) + ", special byte at " + std::to_string(at));
                EXPECT_EQ(compact(OrvJsonValue(text)), escaped(text));
                OrvJsonObject object;
                object.insert(OrvString::fromUtf8(text), 1);
                // Keys must be escaped by the same rule as values.
                EXPECT_EQ(compact(object), "{" + escaped(text) + ":1}");
            }
        }
    }
}

// A surrogate pair becomes one character: d83d followed by de00 gives U+1F600. A surrogate without
// its partner becomes U+FFFD, and what follows is still read, so a high one before a full pair
// costs one replacement and the pair survives.
TEST(JsonTextTest, UnicodeEscapesAndSurrogates)
{
    const std::string_view replacement = "\xEF\xBF\xBD";
    struct Case
    {
        const char *json;
        // A std::string, because one expected text is a single zero byte, which a character
        // pointer could not carry.
        std::string expected;
    } cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\ud83d")", std::string(replacement)},
        {R"("\ud83dx")", std::string(replacement) + "x"},
        {R"("\ude00")", std::string(replacement)},
        {R"("\ud83d\ud83d\ude00")", std::string(replacement) + "\xF0\x9F\x98\x80"},
        {R"("\ude00\ud83d")", std::string(replacement) + std::string(replacement)},
        {R"("\ud83d\u0041")", std::string(replacement) + "A"},
        // Raw bytes that are not UTF-8 are repaired, one U+FFFD per broken piece.
        {"\"a\xFF"
         "b\"",
         "a" + std::string(replacement) + "b"},
        {"\"\xE2\x82\"", std::string(replacement)},
        {"\"\xC0\xAF\"", std::string(replacement) + std::string(replacement)},
        {"\"\xED\xA0\x80\"", std::string(replacement) + std::string(replacement) + std::string(replacement)},
        {"\"\\n\xFF\"", "\n" + std::string(replacement)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(parseOk(c.json).toStringView(), c.expected);
    }
    // Keys go through the same decoding.
    EXPECT_TRUE(parseOk(R"({"\u00e9":1})").toObject().contains("\xC3\xA9"));
}

// The writer keeps its buffer between texts up to a size; each text must
// still be whole and its own, also across that size.
TEST(JsonTextTest, TextsOfEverySizeInARow)
{
    // Small texts follow large ones of 9, 5 and 8 MiB, so leftovers of a longer text in a kept
    // buffer would show in the next one.
    const size_t sizes[] = {0, 5, std::size_t(9) << 20, 3, std::size_t(5) << 20, std::size_t(8) << 20, 1};
    // Holds all the results until the end, where they are compared again after the later texts
    // have been written.
    std::vector<std::pair<OrvByteArray, std::string>> written;
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string text(size, 'x');
        OrvJsonArray array;
        array.append(OrvJsonValue(text));
        written.emplace_back(OrvJsonDocument(array).toJson(OrvJsonDocument::Compact), "[\"" + text + "\"]");
        EXPECT_EQ(written.back().first.toStdString(), written.back().second);
    }
    for (const auto &[text, expected] : written)
        EXPECT_EQ(text.toStdString(), expected) << "a later text changed an earlier one";
}

TEST(JsonTextTest, UndefinedIsWrittenAsJavaScriptWritesIt)
{
    const OrvJsonObject object{{"a", OrvJsonValue::Undefined}, {"b", 1}};
    // The member exists in the object; it is the writer that leaves it out.
    EXPECT_TRUE(object.contains("a"));
    EXPECT_EQ(compact(object), R"({"b":1})");
    EXPECT_EQ(indented(OrvJsonObject{{"a", OrvJsonValue::Undefined}}), "{}\n");
    // In an array the element becomes null instead of vanishing, which keeps the later elements at
    // their positions.
    EXPECT_EQ(compact(OrvJsonArray{OrvJsonValue::Undefined, 1}), "[null,1]");
    EXPECT_EQ(compact(OrvJsonValue::Undefined), "null");
    EXPECT_EQ(indented(42), "42\n");
}

TEST(JsonDocumentTest, HoldsAnObjectAnArrayOrNothing)
{
    OrvJsonDocument document;
    EXPECT_TRUE(document.isNull());
    // A document without content writes an empty text, not null or an empty object.
    EXPECT_EQ(document.toJson(), "");
    EXPECT_TRUE(document.object().isEmpty());

    document.setArray(OrvJsonArray{1});
    EXPECT_TRUE(document.isArray());
    EXPECT_EQ(document.toJson(OrvJsonDocument::Compact), "[1]");
    // Asking an array document for its object gives an empty one, so the kind has to be checked
    // with isObject().
    EXPECT_TRUE(document.object().isEmpty());

    document.setObject(OrvJsonObject{});
    EXPECT_TRUE(document.isObject());
    // An empty object still counts as content.
    EXPECT_FALSE(document.isNull());
    EXPECT_EQ(document.toJson(), "{}\n");
    EXPECT_EQ(document, OrvJsonDocument(OrvJsonObject{}));
    EXPECT_NE(document, OrvJsonDocument(OrvJsonArray{}));

    struct Case
    {
        const char *text;
        // Where the scalar begins, after any white space.
        int offset;
    } scalars[] = {{"3", 0}, {" \"x\"", 1}, {"\nnull", 1}, {"true", 0}};
    for (const Case &c : scalars) {
        SCOPED_TRACE(c.text);
        OrvJsonParseError error;
        EXPECT_TRUE(OrvJsonDocument::fromJson(c.text, &error).isNull());
        EXPECT_EQ(error.error, OrvJsonParseError::MissingObject);
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(OrvJsonValue::fromJson(c.text, &error).isUndefined(), false) << "a value of any type parses";
    }
}

// ---------------------------------------------------------------------------
// Failures

TEST(JsonParseErrorTest, ReportsReasonAndOffset)
{
    using E = OrvJsonParseError;
    // The offset points at what is at fault: the comma itself for a trailing comma, the unexpected
    // character for a missing separator, the backslash for a bad escape and the first surplus
    // character after the end. Unterminated texts report their length, such as 2 for "[1".
    struct Case
    {
        std::string_view text;
        E::ParseError error;
        int offset;
    } cases[] = {
        {"", E::EmptyDocument, 0},
        {"   ", E::EmptyDocument, 3},
        {"[1,]", E::TrailingComma, 2},
        {"[1 , ]", E::TrailingComma, 3},
        {R"({"a":1,})", E::TrailingComma, 6},
        {"[1 2]", E::MissingValueSeparator, 3},
        {R"({"a":1 "b":2})", E::MissingValueSeparator, 7},
        {R"({"a" 1})", E::MissingNameSeparator, 5},
        {"{1:2}", E::MissingMemberName, 1},
        {"{,}", E::MissingMemberName, 1},
        {"[01]", E::IllegalNumber, 2},
        {"[-]", E::IllegalNumber, 2},
        {"[1.]", E::IllegalNumber, 3},
        {"[1e]", E::IllegalNumber, 3},
        {"[+1]", E::IllegalValue, 1},
        {"[tru]", E::IllegalValue, 1},
        {"[NaN]", E::IllegalValue, 1},
        {"['a']", E::IllegalValue, 1},
        {"/* c */ []", E::IllegalValue, 0},
        {"\xEF\xBB\xBF{}", E::IllegalValue, 0},
        {"[\"abc", E::UnterminatedString, 5},
        {R"(["a\x"])", E::IllegalEscapeSequence, 3},
        {R"(["a\u12"])", E::IllegalEscapeSequence, 3},
        {"[\"a\tb\"]", E::IllegalControlCharacter, 3},
        {"[1", E::UnterminatedArray, 2},
        {"[", E::UnterminatedArray, 1},
        {R"({"a":1)", E::UnterminatedObject, 6},
        {R"({"a":)", E::UnterminatedObject, 5},
        {"{", E::UnterminatedObject, 1},
        {"[1]x", E::GarbageAtEnd, 3},
        {"[1] [2]", E::GarbageAtEnd, 4},
        {"[1]]", E::GarbageAtEnd, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        OrvJsonParseError error;
        const OrvJsonValue v = OrvJsonValue::fromJson(c.text, &error);
        EXPECT_TRUE(v.isUndefined());
        EXPECT_EQ(error.error, c.error) << error.errorString().toStdString();
        EXPECT_EQ(error.offset, c.offset);
        OrvJsonParseError documentError;
        EXPECT_TRUE(OrvJsonDocument::fromJson(c.text, &documentError).isNull());
        // The document reader has to pass on the parser's own reason and not replace it with
        // MissingObject.
        EXPECT_EQ(documentError.error, c.error);
    }
    // A later good parse reports no error.
    OrvJsonParseError error;
    OrvJsonValue::fromJson("[1]", &error);
    EXPECT_EQ(error.error, OrvJsonParseError::NoError);
    EXPECT_EQ(error.offset, 0);
}

TEST(JsonParseErrorTest, EveryErrorHasItsOwnText)
{
    std::set<std::string> texts;
    // Walks the enumeration by number, which needs its values to be consecutive and
    // DocumentTooLarge to stay last; an error added after it would not be covered.
    for (int e = OrvJsonParseError::NoError; e <= OrvJsonParseError::DocumentTooLarge; ++e) {
        OrvJsonParseError error;
        error.error = OrvJsonParseError::ParseError(e);
        const std::string text = error.errorString().toStdString();
        EXPECT_FALSE(text.empty()) << e;
        // The second part of the result is false when the set already has the text.
        EXPECT_TRUE(texts.insert(text).second) << "repeated: " << text;
    }
}

TEST(JsonParseErrorTest, NestingIsLimitedTo512)
{
    // The depths 512 and 513 are written out below, so a changed limit stops the build here
    // instead of failing in a less obvious way.
    static_assert(OrvJsonDocument::MaximumDepth == 512);
    struct Case
    {
        const char *label;
        // Decides for each level, counted from 0 outside, whether it is an object; the alternating
        // shape starts with an array.
        bool (*objectAt)(int level);
    } shapes[] = {
        {"arrays", [](int) { return false; }},
        {"objects", [](int) { return true; }},
        {"alternating", [](int level) { return level % 2 == 1; }},
    };
    for (const Case &shape : shapes) {
        SCOPED_TRACE(shape.label);
        const Nesting atLimit = containers(512, shape.objectAt);
        const OrvJsonDocument document = OrvJsonDocument::fromJson(atLimit.text);
        EXPECT_FALSE(document.isNull());
        // What we write at the limit we read again.
        EXPECT_EQ(OrvJsonDocument::fromJson(document.toJson(OrvJsonDocument::Indented)), document);

        const Nesting over = containers(513, shape.objectAt);
        OrvJsonParseError error;
        EXPECT_TRUE(OrvJsonValue::fromJson(over.text, &error).isUndefined());
        EXPECT_EQ(error.error, OrvJsonParseError::DeepNesting);
        // The bracket that opens level 513 is the one refused; for plain arrays that is offset
        // 512.
        EXPECT_EQ(error.offset, over.lastOpening);
    }
    // Depth counts the containers open at once, not all of them.
    std::string wide = "[";
    // Each element is 500 deep, so with the outer array at most 501 containers are open at once,
    // although the text holds about a million.
    for (int i = 0; i < 2000; ++i)
        wide += containers(500, [](int) { return false; }).text + ",";
    // The closing 0 gives the last comma a value to separate, and makes the count 2001.
    wide += "0]";
    EXPECT_EQ(parseOk(wide).toArray().size(), 2001);
}

} // namespace
