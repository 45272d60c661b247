/*
 * Guards the version macros against drifting apart: the text must match its three numeric parts,
 * and the client's package file must carry the same text.
 */
#include "platform/base/orvversion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Version, TextIsTheThreeNumbers)
{
    const std::string parts = std::to_string(PARLON_VERSION_MAJOR) + "." + std::to_string(PARLON_VERSION_MINOR) + "."
                              + std::to_string(PARLON_VERSION_PATCH);
    EXPECT_EQ(std::string(PARLON_VERSION), parts);
}

// The client package is released with the libraries, under the same version.
TEST(Version, IsTheClientPackagesVersion)
{
    std::ifstream file(ORV_SOURCE_DIR "/client/package.json");
    ASSERT_TRUE(file) << "cannot read client/package.json";
    std::stringstream text;
    text << file.rdbuf();
    // A plain text search, so the spacing around the colon has to match exactly.
    EXPECT_NE(text.str().find("\"version\": \"" PARLON_VERSION "\""), std::string::npos) << text.str();
}

} // namespace
