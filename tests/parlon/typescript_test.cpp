// TypeScript declarations written from the reflection of registered objects:
// the members a proxy gets, typed; the classes met through pointers; the map
// of registered ids; and the same member names as the init description.
#include "channel/orvparlon.h"
#include "channel/orvparlontypescript.h"
#include "publisher/orvparlonprotocol_p.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingtransport.h"
#include "tests/support/standardtypesobjects.h"
#include "tests/support/testobjects.h"
#include "tests/support/wrappedobjects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using OrvParlonProtocol::keys;

// The lines of one interface, without their indentation.
std::vector<std::string> interfaceLines(const std::string &text, const std::string &name)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Interfaces of classes are generic in what a failed call gives; those of structs are not.
        if (line == "export interface " + name + "<Failed = never> {" || line == "export interface " + name + " {") {
            inside = true;
        } else if (inside && line == "}") {
            // Whole lines are compared, so the braces inside a member such as "readonly Nothing:
            // {};" do not end the interface; only a brace alone at the left margin does.
            break;
        } else if (inside) {
            // Counts on an indentation of four characters: "    count: number;" gives "count:
            // number;". substr() throws std::out_of_range on a shorter line, so an interface may
            // hold no blank line.
            lines.push_back(line.substr(4));
        }
    }
    return lines;
}

// A member line's name: up to "(" or ":" (quoted names unquoted).
std::string memberOf(std::string line)
{
    // rfind() with position 0 tests the start alone, and 9 is the length of "readonly ": "readonly
    // kept: ..." goes on as "kept: ...".
    if (line.rfind("readonly ", 0) == 0)
        line = line.substr(9);
    // Must come before the cut below, because a quoted name has parentheses of its own:
    // "load(int)"(id: number) gives load(int), where the cut would leave load with its opening
    // quote.
    if (line[0] == '"')
        return line.substr(1, line.find('"', 1) - 1);
    // Whichever comes first ends the name: a method stops at its parameter list, a property or
    // signal at its colon, so load(id: number) gives load and count: number; gives count.
    return line.substr(0, line.find_first_of("(:"));
}

// Shared set-up that registers nothing itself: the declarations depend on what is registered, so
// each test picks its own objects and ids before it asks for the text.
class TypeScriptTest : public ::testing::Test
{
protected:
    std::string declarations() { return orvParlonTypeScriptDeclarations(channel).toStdString(); }

    // Declared before the objects and so destroyed after them: a registered object ends while the
    // channel still exists.
    OrvParlon channel;
    TestObject object;
    WrapFactory factory;
};

// Looks up whole member lines, so a wrong type or a lost readonly counts as a missing line. Order
// and surplus members go unnoticed here; MemberNamesAreThoseOfTheDescription compares the names in
// full.
TEST_F(TypeScriptTest, MembersAreTypedAsTheProxyHasThem)
{
    channel.registerObject(OrvString("object"), &object);
    const std::vector<std::string> lines = interfaceLines(declarations(), "TestObject");
    const std::set<std::string> have(lines.begin(), lines.end());
    const char *const expected[] = {
        // properties: writable or not, enumeration values as a union
        "count: number;",
        "text: string;",
        "readonly constantValue: number;",
        "mode: 0 | 1;",
        "options: number;",
        "setOptionsSlot(options: number): Promise<void | Failed>;",
        "objectName: string;",
        // notify signals with their property: the designation rule
        "countChanged: Parlon.OrvSignal<[count: number]>;",
        "textEdited: Parlon.OrvSignal<[text: string]>;",
        "xChangedChanged: Parlon.OrvSignal<[x: number]>;",
        "modeChanged: Parlon.OrvSignal<[mode: 0 | 1]>;",
        // a plain name carries every public overload; signatures one each
        "load(id: number): Promise<void | Failed>;",
        "load(): Promise<void | Failed>;",
        "\"load(int)\"(id: number): Promise<void | Failed>;",
        "\"load()\"(): Promise<void | Failed>;",
        "resize(size: number): Promise<void | Failed>;",
        "add(a: number, b: number): Promise<number | Failed>;",
        "echo(value: unknown): Promise<unknown | Failed>;",
        // the plain name reset was taken by a private slot
        "\"reset(int)\"(value: number): Promise<void | Failed>;",
        // signals of every access, with named arguments; an unregistered type is unknown
        "protectedSignal: Parlon.OrvSignal<[]>;",
        "privateSignal: Parlon.OrvSignal<[]>;",
        "valuesChanged: Parlon.OrvSignal<[number: number, text: string]>;",
        "unregisteredSignal: Parlon.OrvSignal<[payload: unknown]>;",
        "\"takeUnregistered(TestUnregistered)\"(payload: unknown): Promise<void | Failed>;",
        "destroyed: Parlon.OrvSignal<[object: Parlon.OrvObject | null]>;",
        "\"destroyed()\": Parlon.OrvSignal<[]>;",
        // enumerations as const objects
        "readonly Mode: { readonly Slow: 0; readonly Fast: 1; };",
        "readonly Nothing: {};",
    };
    for (const char *line : expected)
        EXPECT_TRUE(have.count(line)) << "missing: " << line;
    // These would pass the check above unseen: the signature that belongs to the private slot, and
    // a notify signal listed a second time under its signature when the property already brings it
    // as countChanged.
    const char *const absent[] = {"reset(): Promise<void | Failed>;", "\"reset()\"(): Promise<void | Failed>;",
                                  "\"countChanged(int)\": Parlon.OrvSignal<[count: number]>;"};
    for (const char *line : absent)
        EXPECT_FALSE(have.count(line)) << "listed: " << line;
}

// WrapNode is never registered; it is reached through the result, the property and the signal
// argument of WrapFactory, and its own makeChild() leads back to itself.
TEST_F(TypeScriptTest, ClassesMetThroughPointersGetTheirInterface)
{
    channel.registerObject(OrvString("factory"), &factory);
    // Registered second yet expected first in the map, whose entries are sorted by id and not by
    // registration. The hyphen also makes it no valid identifier, so the key has to be quoted.
    channel.registerObject(OrvString("a-b"), &object);
    const std::string text = declarations();
    const std::vector<std::string> factoryLines = interfaceLines(text, "WrapFactory");
    const std::set<std::string> have(factoryLines.begin(), factoryLines.end());
    EXPECT_TRUE(have.count("createNode(): Promise<WrapNode<Failed> | null | Failed>;"));
    EXPECT_TRUE(have.count("readonly kept: WrapNode<Failed> | null;"));
    EXPECT_TRUE(have.count("nodeSent: Parlon.OrvSignal<[node: WrapNode<Failed> | null]>;"));
    const std::vector<std::string> nodeLines = interfaceLines(text, "WrapNode");
    EXPECT_NE(std::find(nodeLines.begin(), nodeLines.end(), "makeChild(): Promise<WrapNode<Failed> | null | Failed>;"),
              nodeLines.end());
    EXPECT_EQ(interfaceLines(text, "ParlonObjects"),
              (std::vector<std::string>{"\"a-b\": TestObject<Failed>;", "factory: WrapFactory<Failed>;"}));
    EXPECT_NE(text.find("import type * as Parlon from \"parlon\";\n"), std::string::npos);
    // Without error answers a failed call resolves with null: the map says so when given null.
    EXPECT_NE(text.find("resolves with null: type that channel with ParlonObjects<null>.\n"), std::string::npos);
}

TEST_F(TypeScriptTest, StandardTypesAndDescribedStructsGetTheTypesOfTheirJson)
{
    StandardTypesHost host;
    channel.registerObject(OrvString("types"), &host);
    const std::string text = declarations();
    const std::vector<std::string> lines = interfaceLines(text, "StandardTypesHost");
    const std::set<std::string> have(lines.begin(), lines.end());
    // Lists of a union need parentheses because [] binds tighter than |: 1 | 2[] would mean the
    // number 1 or a list of 2s, whereas (1 | 2)[] is a list of either.
    const char *const expected[] = {
        "text(): Promise<string | Failed>;",
        "textView(): Promise<string | Failed>;",
        "grid(): Promise<string[][] | Failed>;",
        "triple(): Promise<[number, number, number] | Failed>;",
        "maybeEmpty(): Promise<number | null | Failed>;",
        "maybeList(): Promise<number[] | null | Failed>;",
        "lists(): Promise<Record<string, number[]> | Failed>;",
        "pairOf(): Promise<[number, string] | Failed>;",
        "tupleOf(): Promise<[boolean, number, string | null] | Failed>;",
        "timeout(): Promise<number | Failed>;",
        "shapes(): Promise<Shape[] | Failed>;",
        "counters(): Promise<(TestCounter<Failed> | null)[] | Failed>;",
        "sharedCounter(): Promise<SharedCounter<Failed> | null | Failed>;",
        "ownedCounter(): Promise<TestCounter<Failed> | null | Failed>;",
        "later(): Promise<Record<string, Point> | Failed>;",
        "echoShorts(value: Record<string, number | null>): Promise<Record<string, number | null> | Failed>;",
        "echoStrings(value: string[]): Promise<string[] | Failed>;",
        "echoLevels(value: (1 | 2)[]): Promise<(1 | 2)[] | Failed>;",
        "echoVariantMaps(value: { [key: string]: unknown }[]): Promise<{ [key: string]: unknown }[] | Failed>;",
        "shape: Shape;",
        "labelsChanged: Parlon.OrvSignal<[labels: string[]]>;",
    };
    for (const char *line : expected)
        EXPECT_TRUE(have.count(line)) << line;
    // Compared whole and in order, unlike the host's lines, so a surplus field fails too. The
    // headers of structs carry no Failed parameter, which interfaceLines() accepts as its second
    // form.
    EXPECT_EQ(interfaceLines(text, "Shape"),
              (std::vector<std::string>{"name: string;", "points: Point[];", "center: Point | null;",
                                        "marks: Record<string, Point>;"}));
    EXPECT_EQ(interfaceLines(text, "Point"), (std::vector<std::string>{"x: number;", "y: number;"}));
    // Tree holds a list of itself, so following the field types has to stop at a struct already
    // met.
    EXPECT_EQ(interfaceLines(text, "Tree"), (std::vector<std::string>{"label: string;", "children: Tree[];"}));
}

// The declarations under tsc --strict, with a client that uses each type
// right; a wrong use does not compile.
TEST_F(TypeScriptTest, StandardTypesDeclarationsCompileUnderStrictTypeScript)
{
    const std::filesystem::path source(ORV_SOURCE_DIR);
    const std::filesystem::path compiler = source / "node_modules" / "typescript" / "bin" / "tsc";
    if (!std::filesystem::exists(compiler) || std::system("node --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no TypeScript compiler at " << compiler;
    StandardTypesHost host;
    channel.registerObject(OrvString("types"), &host);
    // An array and not a pointer to a literal, because mkdtemp() writes the chosen name over the
    // X's; dir may therefore be built only after the call.
    char pattern[] = "/tmp/parlon-standardtypes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir(pattern);
    std::filesystem::create_directories(dir / "node_modules");
    // Lets the bare import "parlon" resolve to the client's sources, as an installed package
    // would.
    std::filesystem::create_directory_symlink(source / "client", dir / "node_modules" / "parlon");
    ASSERT_TRUE(orvParlonWriteTypeScriptDeclarations(channel, OrvString((dir / "objects.d.ts").string())));
    // The temporary stream closes at the end of the statement, so the file is complete before tsc
    // reads it. noEmit limits the run to type checking, and the empty types list keeps ambient
    // packages out.
    std::ofstream(dir / "tsconfig.json")
        << R"({"compilerOptions":{"strict":true,"noEmit":true,"module":"nodenext","moduleResolution":"nodenext",)"
           R"("target":"es2020","lib":["es2020"],"types":[]},"files":["client.ts"]})";
    const std::string client = R"(import { OrvParlon } from "parlon";
import type { ParlonObjects, Point, Shape } from "./objects";
export async function run(): Promise<number> {
    const types = (await OrvParlon.connect<ParlonObjects>("ws://127.0.0.1:1/")).objects.types;
    const grid: string[][] = await types.echoGrid([["a"], []]);
    const [x, y, z]: [number, number, number] = await types.echoTriple([1, 2, 3]);
    const maybe: number | null = await types.echoMaybe(null);
    const counts: Record<string, number> = await types.echoCounts({ a: 1 });
    const [ok, ratio, label] = await types.echoTuple([true, 0.5, null]);
    const point: Point = { x: 1, y: 2 };
    const shape: Shape = { name: "s", points: [point], center: null, marks: { m: point } };
    types.shape = (await types.echoShapes([shape]))[0];
    types.labelsChanged.connect((labels) => { const first: string | undefined = labels[0]; void first; });
    const later: Record<string, Point> = await types.later();
    return grid.length + x + y + z + (maybe ?? 0) + counts.a + (ok ? ratio : 0) + (label ?? "").length
        + (await types.timeout()) + later.p.x;
}
)";
    // Gives 0 only when tsc accepts the text; type errors and the 120-second timeout both give
    // another status. Each call overwrites client.ts.
    const auto compile = [&](const std::string &text) {
        std::ofstream(dir / "client.ts") << text;
        const std::string command = "cd '" + dir.string() + "' && timeout 120 node '" + compiler.string()
                                    + "' -p tsconfig.json > tsc.log 2>&1";
        return std::system(command.c_str());
    };
    // The correct client goes first: its success shows that a failure below comes from the
    // inserted line and not from the set-up.
    EXPECT_EQ(compile(client), 0) << std::ifstream(dir / "tsc.log").rdbuf();
    // Each is inserted alone, so each must be an error by itself: two numbers for a triple, a
    // string for x, a list for a record, undefined where only null is allowed.
    for (const char *wrong : {"void types.echoTriple([1, 2]);", "void types.echoPoint({ x: \"1\", y: 2 });",
                              "void types.echoCounts([1]);", "void types.echoMaybe(undefined);"}) {
        SCOPED_TRACE(wrong);
        std::string text = client;
        text.insert(text.find("    return grid"), std::string("    ") + wrong + "\n");
        EXPECT_NE(compile(text), 0);
    }
    // Removes the link to the client's sources without following it, so the sources stay.
    std::filesystem::remove_all(dir);
}

TEST_F(TypeScriptTest, OptionsNameTheClientModuleAndTheMap)
{
    channel.registerObject(OrvString("object"), &object);
    OrvParlonTypeScriptOptions options;
    options.clientModule = OrvString("./orvparlon.js");
    options.mapName = OrvString("HostObjects");
    const std::string text = orvParlonTypeScriptDeclarations(channel, options).toStdString();
    EXPECT_NE(text.find("import type * as Parlon from \"./orvparlon.js\";\n"), std::string::npos);
    EXPECT_EQ(interfaceLines(text, "HostObjects"), std::vector<std::string>{"object: TestObject<Failed>;"});

    // As served next to the client files, beside orvparlon.d.ts.
    std::string expected = declarations();
    // The search includes the semicolon but only 8 characters are replaced, the quoted name
    // "parlon", so the semicolon stays. The served text may differ from the default one in the
    // module name alone.
    expected.replace(expected.find("\"parlon\";"), 8, "\"./orvparlon.js\"");
    EXPECT_EQ(orvParlonServedTypeScriptDeclarations(channel).toStdString(), expected);
}

// Every name a proxy gets from the init description is a member, and no other.
TEST_F(TypeScriptTest, MemberNamesAreThoseOfTheDescription)
{
    channel.registerObject(OrvString("object"), &object);
    channel.registerObject(OrvString("factory"), &factory);
    RecordingTransport client;
    channel.connectTo(&client);
    client.deliver("{\"type\":3,\"id\":0}");
    const OrvJsonObject descriptions = client.lastResponse().value(keys.data).toObject();
    const std::string text = declarations();
    // Descriptions are keyed by id, interfaces by class name.
    const std::map<std::string, std::string> classes = {{"object", "TestObject"}, {"factory", "WrapFactory"}};
    for (const auto &[id, className] : classes) {
        SCOPED_TRACE(id);
        const OrvJsonObject description = descriptions.value(OrvString(id)).toObject();
        std::set<std::string> expected;
        // Entries are [name, index], with the plain name and the signature as separate ones:
        // ["load",10] and ["load(int)",10] give two members.
        for (const char *member : {"methods", "signals"}) {
            for (const OrvJsonValue &entry : description.value(OrvString(member)).toArray())
                expected.insert(entry.toArray().at(0).toString().toStdString());
        }
        for (const OrvJsonValue &entry : description.value(keys.properties).toArray()) {
            const OrvJsonArray property = entry.toArray();
            const std::string name = property.at(1).toString().toStdString();
            expected.insert(name);
            // Notify signals are not in the signals list and come from the property: empty means
            // none, [1,4] on count stands for countChanged, and ["textEdited",8] on text names the
            // signal itself.
            const OrvJsonArray notify = property.at(2).toArray();
            if (!notify.isEmpty())
                expected.insert(notify.at(0).isString() ? notify.at(0).toString().toStdString() : name + "Changed");
        }
        for (const OrvString &enumName : description.value(keys.enums).toObject().keys())
            expected.insert(enumName.toStdString());
        // Being a set, it folds overloads: the two lines of load give one name.
        std::set<std::string> declared;
        for (const std::string &line : interfaceLines(text, className))
            declared.insert(memberOf(line));
        EXPECT_EQ(declared, expected);
    }
}

TEST_F(TypeScriptTest, WritesTheFileOrWarns)
{
    channel.registerObject(OrvString("object"), &object);
    // The process id keeps runs at the same time from sharing a file.
    const std::string path = ::testing::TempDir() + "parlon-objects-" + std::to_string(::getpid()) + ".d.ts";
    ASSERT_TRUE(orvParlonWriteTypeScriptDeclarations(channel, OrvString(path)));
    std::ifstream in(path);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), declarations());
    std::remove(path.c_str());

    LogCapture log;
    // A missing directory fails for every user, root included, which a file without write
    // permission would not.
    EXPECT_FALSE(orvParlonWriteTypeScriptDeclarations(channel, OrvString("/nonexistent-dir/objects.d.ts")));
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"Cannot write TypeScript declarations to /nonexistent-dir/objects.d.ts"});
}

} // namespace
