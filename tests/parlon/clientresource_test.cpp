// The client script the library carries: registered at load, byte for byte the
// file in client/, gone once unregistered.
#include "platform/resource/orvresource.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

ORV_DECLARE_RESOURCES(orvparlon)

namespace {

const std::string kScriptSource = std::string(ORV_SOURCE_DIR) + "/client/orvparlon.js";
const char *const kScriptPath = ":/orvparlon/orvparlon.js";
const char *const kScriptDirectory = ":/orvparlon";

std::string scriptBytes()
{
    std::ifstream in(kScriptSource, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

orvint64 scriptMtimeMs()
{
    struct stat info;
    if (::stat(kScriptSource.c_str(), &info) != 0)
        return -1;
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
    EXPECT_EQ(script.size(), orvsizetype(expected.size()));
    EXPECT_EQ(script.data().toStdString(), expected);
    EXPECT_EQ(script.lastModified(), scriptMtimeMs());
}

TEST(ClientResourceTest, DirectoryListsOnlyTheScript)
{
    const OrvResource directory{OrvString(kScriptDirectory)};
    ASSERT_TRUE(directory.isDirectory());
    EXPECT_EQ(names(directory.entryList()), std::vector<std::string>{"orvparlon.js"});
}

TEST(ClientResourceTest, UnregisteredScriptNoLongerOpens)
{
    LogCapture log;
    ASSERT_TRUE(orvUnregisterResources_orvparlon());
    EXPECT_FALSE(OrvResource(kScriptPath).isValid());
    EXPECT_FALSE(OrvResource(kScriptDirectory).isValid());

    // Registered again, as the library's exit handler expects to find it.
    ASSERT_TRUE(orvRegisterResources_orvparlon());
    EXPECT_EQ(OrvResource(kScriptPath).data().toStdString(), scriptBytes());
    EXPECT_TRUE(log.warnings().empty());
}

} // namespace
