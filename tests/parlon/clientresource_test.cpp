// The client files the library carries: registered at load, the script byte
// for byte the file in client/, the module form made from it, the type
// declarations; gone once unregistered.
#include "platform/resource/orvresource.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

// The name given here is the ending of the register and unregister functions that the last test
// calls.
ORV_DECLARE_RESOURCES(orvparlon)

namespace {

// The path is fixed at compile time but the file is read when the tests run, so the source tree
// has to be present then.
const std::string kScriptSource = std::string(ORV_SOURCE_DIR) + "/client/orvparlon.js";
const char *const kScriptPath = ":/orvparlon/orvparlon.js";
const char *const kScriptDirectory = ":/orvparlon";

// Read in binary, so that no line ending is changed. A file that cannot be opened gives an empty
// string and no error, which is why callers check for that first.
std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string scriptBytes() { return fileBytes(kScriptSource); }

orvint64 scriptMtimeMs()
{
    struct stat info;
    if (::stat(kScriptSource.c_str(), &info) != 0)
        return -1;
    // Whole milliseconds, with the rest cut off: 12 s and 345678901 ns give 12000 + 345 = 12345.
    // The cast comes before the multiplication, so that it is done in 64 bits.
    return orvint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

std::vector<std::string> names(const OrvList<OrvString> &list)
{
    std::vector<std::string> out;
    for (const OrvString &name : list)
        out.push_back(name.toStdString());
    return out;
}

TEST(ClientResourceTest, ScriptReadsAsTheClientSource)
{
    const std::string expected = scriptBytes();
    ASSERT_FALSE(expected.empty());

    const OrvResource script{OrvString(kScriptPath)};
    ASSERT_TRUE(script.isFile());
    EXPECT_TRUE(script.isCompressed());
    // The size is that of the unpacked script, although the entry is stored compressed.
    EXPECT_EQ(script.size(), orvsizetype(expected.size()));
    EXPECT_EQ(script.data().toStdString(), expected);
    EXPECT_EQ(script.lastModified(), scriptMtimeMs());
}

TEST(ClientResourceTest, DirectoryListsTheClientFiles)
{
    const OrvResource directory{OrvString(kScriptDirectory)};
    ASSERT_TRUE(directory.isDirectory());
    std::vector<std::string> listed = names(directory.entryList());
    // Sorted so that the order of entryList does not matter. The list is exact, so a client file
    // added to the resources has to be added here too.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"orvparlon.d.mts", "orvparlon.d.ts", "orvparlon.globals.d.ts",
                                                "orvparlon.js", "orvparlon.mjs", "orvparlonnats.js"}));
}

TEST(ClientResourceTest, DeclarationsReadAsTheirSources)
{
    for (const char *name : {"orvparlon.d.ts", "orvparlon.d.mts", "orvparlon.globals.d.ts"}) {
        SCOPED_TRACE(name);
        const std::string expected = fileBytes(std::string(ORV_SOURCE_DIR) + "/client/" + name);
        // Without this, a missing source and a missing resource would compare as two equal empty
        // strings.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(OrvResource(OrvString(kScriptDirectory) + OrvString("/") + OrvString(name)).data().toStdString(),
                  expected);
    }
}

TEST(ClientResourceTest, ModuleIsTheScriptWithExportsForItsEnd)
{
    const std::string script = scriptBytes();
    const std::string moduleText = OrvResource(OrvString(":/orvparlon/orvparlon.mjs")).data().toStdString();
    // Everything before this marker is shared and everything from it on is replaced, so the
    // comment in the script is part of the build and cannot be reworded alone.
    const std::size_t end = script.rfind("// The CommonJS export.");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(moduleText.substr(0, end), script.substr(0, end));
    EXPECT_EQ(moduleText.substr(end), "// Made from orvparlon.js at build time; edit that file.\n"
                                      "export { OrvParlon, OrvParlonMessageTypes, OrvParlonError };\n"
                                      "export default OrvParlon;\n");
}

TEST(ClientResourceTest, UnregisteredScriptNoLongerOpens)
{
    LogCapture log;
    ASSERT_TRUE(orvUnregisterResources_orvparlon());
    // Not a fatal check: the test has to get as far as registering again, since the registration
    // is shared by the whole process.
    EXPECT_FALSE(OrvResource(kScriptPath).isValid());
    EXPECT_FALSE(OrvResource(kScriptDirectory).isValid());

    // Registered again, as the library's exit handler expects to find it.
    ASSERT_TRUE(orvRegisterResources_orvparlon());
    EXPECT_EQ(OrvResource(kScriptPath).data().toStdString(), scriptBytes());
    EXPECT_TRUE(log.warnings().empty());
}

} // namespace
