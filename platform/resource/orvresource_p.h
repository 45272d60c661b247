// The resource table format, shared by the registry (orvresource.cpp), the
// resource compiler (tools/orvrcc) and the tests.
//
// Standard headers only: the compiler builds this into itself and must not
// need orvcore at run time.
//
// Thread safety: constants and pure functions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace OrvResourceFormat {

// The one table format we read. Callers may add feature bytes on top
// (see orv_resourceFeatureZlib); the format sits in the bits below them.
inline constexpr int Version = 3;
inline constexpr int VersionMask = 0x3f;

// Tree node: name offset (4), flags (2), then for a directory child count (4)
// and first child index (4), for a file territory (2), language (2) and
// payload offset (4); then last modified in ms since the epoch (8).
inline constexpr std::size_t NodeSize = 22;
inline constexpr std::size_t NodeNameOffset = 0;
inline constexpr std::size_t NodeFlags = 4;
inline constexpr std::size_t NodeChildCount = 6;
inline constexpr std::size_t NodeFirstChild = 10;
inline constexpr std::size_t NodeTerritory = 6;
inline constexpr std::size_t NodeLanguage = 8;
inline constexpr std::size_t NodePayloadOffset = 10;
inline constexpr std::size_t NodeLastModified = 14;

inline constexpr std::uint16_t FlagCompressed = 1;
inline constexpr std::uint16_t FlagDirectory = 2;

// Territory "any" and the neutral C locale: what every node we write carries.
inline constexpr std::uint16_t AnyTerritory = 0;
inline constexpr std::uint16_t CLanguage = 1;

// Names table entry: length in UTF-16 units (2), hash (4), UTF-16BE text.
inline constexpr std::size_t NameHeaderSize = 6;

// Keeps a hostile node count from making us walk gigabytes (369 MB of tree).
inline constexpr std::uint32_t MaxNodeCount = 1u << 24;

} // namespace OrvResourceFormat

// The hash by which directory entries are sorted and looked up, over the
// UTF-16 code units of a name:
//   h = (h << 4) + c;  h ^= (h & 0xf0000000) >> 23;  h &= 0x0fffffff;
// It never exceeds 28 bits. Changing it breaks every compiled resource.
constexpr std::uint32_t orvResourceNameHash(std::u16string_view name) noexcept
{
    std::uint32_t h = 0;
    for (char16_t c : name) {
        h = (h << 4) + std::uint32_t(c);
        h ^= (h & 0xf0000000u) >> 23;
        h &= 0x0fffffffu;
    }
    return h;
}

// ---------------------------------------------------------------------------
// Warning texts of the registry, each spelled here once.

namespace OrvResourceWarning {

inline constexpr char UnsupportedVersion[] = "Resource tables of version %d are not supported (only version 3 is)";
inline constexpr char RefusedTables[] = "Refusing corrupt resource tables: %s";
inline constexpr char NotRegistered[] = "Cannot unregister resource tables that are not registered";
inline constexpr char CannotDecompress[] = "Cannot decompress resource %s";

} // namespace OrvResourceWarning

// Why a set of tables was refused; the text goes into RefusedTables.
enum class OrvResourceFault {
    NullTable,
    TreeEmpty,
    TreeSizeNotMultiple,
    TooManyNodes,
    RootNotDirectory,
    UnknownFlags,
    ChildOutOfRange,
    NodeReachedTwice,
    NameOutOfRange,
    NameHashMismatch,
    ChildrenNotSorted,
    PayloadOutOfRange,
    CompressedPayloadTooShort,
    CorruptZlibStream,
    UncompressedLengthMismatch,
};

constexpr const char *orvResourceFaultText(OrvResourceFault fault) noexcept
{
    switch (fault) {
    case OrvResourceFault::NullTable:
        return "a table pointer is null";
    case OrvResourceFault::TreeEmpty:
        return "the tree table is empty";
    case OrvResourceFault::TreeSizeNotMultiple:
        return "the tree table size is not a whole number of nodes";
    case OrvResourceFault::TooManyNodes:
        return "the tree has too many nodes";
    case OrvResourceFault::RootNotDirectory:
        return "the root node is not a directory";
    case OrvResourceFault::UnknownFlags:
        return "a node has unknown flags";
    case OrvResourceFault::ChildOutOfRange:
        return "a child index is out of range";
    case OrvResourceFault::NodeReachedTwice:
        return "a node is reached twice (a cycle in the child indices)";
    case OrvResourceFault::NameOutOfRange:
        return "a name offset is out of range";
    case OrvResourceFault::NameHashMismatch:
        return "a name hash does not match its name";
    case OrvResourceFault::ChildrenNotSorted:
        return "the children of a directory are not sorted by name hash";
    case OrvResourceFault::PayloadOutOfRange:
        return "a payload offset or length is out of range";
    case OrvResourceFault::CompressedPayloadTooShort:
        return "a compressed payload is too short";
    case OrvResourceFault::CorruptZlibStream:
        return "a compressed payload is not a valid zlib stream";
    case OrvResourceFault::UncompressedLengthMismatch:
        return "a compressed payload does not match its uncompressed length";
    }
    return "unknown fault";
}
