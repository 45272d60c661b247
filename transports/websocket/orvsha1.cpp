/*
 * Computes SHA-1 over a message held in memory and derives the handshake answer from it. orvSha1()
 * feeds the full 64-byte blocks straight from the input, then one or two padded blocks from a
 * local buffer, into a Sha1State whose five words carry the hash from block to block.
 * orvWebSocketAcceptKey() hashes the key as received, neither decoded nor checked, and encodes the
 * 20 bytes as 28 characters.
 */
#include "transports/websocket/orvsha1_p.h"

#include <bit>
#include <cstddef>

namespace {

struct Sha1State
{
    std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

    // Mixes in the 64 bytes at `p`, which must all be readable. Blocks must come in message order,
    // since each starts from the result of the one before.
    void block(const unsigned char *p)
    {
        std::uint32_t w[80];
        // Assembled byte by byte as big-endian, so the result does not depend on the host's byte
        // order or on the alignment of `p`.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(p[4 * i]) << 24 | std::uint32_t(p[4 * i + 1]) << 16 | std::uint32_t(p[4 * i + 2]) << 8
                   | std::uint32_t(p[4 * i + 3]);
        for (int i = 16; i < 80; ++i)
            w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            const std::uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = t;
        }
        // Added to the previous state, not stored over it: this chains the blocks together.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
};

} // namespace

OrvSha1Digest orvSha1(std::string_view data)
{
    Sha1State state;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    // Rounds down to full blocks: 130 bytes give 128 here and a rest of 2. Empty input gives 0,
    // and only the padding block is hashed.
    std::size_t whole = data.size() / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64)
        state.block(bytes + i);
    // The tail, the 0x80 marker and the length in bits: one or two blocks.
    unsigned char tail[128] = {};
    const std::size_t rest = data.size() - whole;
    for (std::size_t i = 0; i < rest; ++i)
        tail[i] = bytes[whole + i];
    tail[rest] = 0x80;
    // The marker takes 1 byte and the length 8, so a rest of 55 just fills one block (55 + 1 + 8 =
    // 64), while 56 needs a second.
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    // Written backwards from the last byte, which makes the length big-endian; the bytes between
    // marker and length stay zero.
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    for (std::size_t i = 0; i < tailSize; i += 64)
        state.block(tail + i);
    OrvSha1Digest digest;
    // Takes each word's highest byte first: i = 5 reads h[1] shifted right by 16.
    for (int i = 0; i < 20; ++i)
        digest[std::size_t(i)] = static_cast<std::uint8_t>(state.h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::string orvWebSocketAcceptKey(std::string_view key)
{
    static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string keyed;
    keyed.reserve(key.size() + guid.size());
    keyed.append(key).append(guid);
    const OrvSha1Digest digest = orvSha1(keyed);
    std::string encoded;
    encoded.reserve(28);
    // Three bytes become four characters. The 20 bytes make six full groups and a last one at i =
    // 18 with two bytes, which ends in a single '='.
    for (std::size_t i = 0; i < digest.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(digest[i]) << 16
                                | (i + 1 < digest.size() ? std::uint32_t(digest[i + 1]) << 8 : 0)
                                | (i + 2 < digest.size() ? std::uint32_t(digest[i + 2]) : 0);
        encoded += alphabet[n >> 18 & 63];
        encoded += alphabet[n >> 12 & 63];
        encoded += i + 1 < digest.size() ? alphabet[n >> 6 & 63] : '=';
        encoded += i + 2 < digest.size() ? alphabet[n & 63] : '=';
    }
    return encoded;
}
