/*
 * Checks SHA-1 and the WebSocket accept key, which answers the key a client sends when upgrading,
 * against fixed results, with digests turned into lowercase hex for comparison.
 */
#include "transports/websocket/orvsha1_p.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const OrvSha1Digest &digest)
{
    std::string text;
    // Room for two hex digits and the terminating null that snprintf writes.
    char byte[3];
    for (std::uint8_t b : digest) {
        // The width of 02 keeps a leading zero: the byte 0x0a becomes "0a", so the 20 bytes of a
        // digest give 40 characters.
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

// Lengths around the block's padding edges (55, 56, 64) catch a wrong tail.
TEST(Sha1Test, KnownDigests)
{
    const struct
    {
        std::string input;
        const char *digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex(orvSha1(c.input)), c.digest) << "input of " << c.input.size() << " bytes";
}

TEST(WebSocketAcceptKeyTest, AnswersTheProtocolsExampleKey)
{
    // The key and its answer are the sample pair in RFC 6455.
    EXPECT_EQ(orvWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

} // namespace
