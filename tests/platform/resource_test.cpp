// The resource registry: generated tables read back, overlays, and refusal of
// corrupt tables (run this under AddressSanitizer as well).
#include "platform/resource/orvresource.h"
#include "platform/resource/orvresource_p.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

ORV_DECLARE_RESOURCES(testresources)

namespace {

using namespace OrvResourceFormat;

// Joined from the source directory macro, so the tests read the original files wherever the test
// binary is started from.
const std::string kResourceSourceDir = std::string(ORV_SOURCE_DIR) + "/tests/platform/resources/";

// Formats into a fixed buffer of 512 bytes. Longer text is cut to 511 characters plus the
// terminator, and the arguments must match the format as they would for printf.
std::string formatted(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Builds the expected warning from the shared format constant and fault text, so a rewording there
// does not break the tests, while a different fault does.
std::string refusal(OrvResourceFault fault)
{
    return formatted(OrvResourceWarning::RefusedTables, orvResourceFaultText(fault));
}

// Binary mode keeps line endings and zero bytes as they are. A file that cannot be opened yields
// an empty string and no error.
std::string sourceBytes(const std::string &file)
{
    std::ifstream in(kResourceSourceDir + file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Modification time in whole milliseconds, or -1 when stat fails. The nanoseconds are cut off, not
// rounded: 5 s and 1999999 ns give 5001. Seconds are widened before the multiplication so that it
// cannot overflow a 32-bit time type.
orvint64 sourceMtimeMs(const std::string &file)
{
    struct stat info;
    if (::stat((kResourceSourceDir + file).c_str(), &info) != 0)
        return -1;
    return orvint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Keeps the order of the list, so comparing the result with a vector checks the sorting as well as
// the entries.
std::vector<std::string> names(const OrvList<OrvString> &list)
{
    std::vector<std::string> out;
    for (const OrvString &s : list)
        out.push_back(s.toStdString());
    return out;
}

// ---------------------------------------------------------------------------
// Tables generated at build time from tests/platform/resources/testresources.orvrc

TEST(GeneratedResourceTest, FilesReadBackByteForByte)
{
    // Each row pairs a resource path with the file it was generated from. Sources appear more than
    // once because an entry may carry another name than its file, including names outside ASCII
    // and, for the emoji, outside the 16-bit range.
    struct Case
    {
        const char *path;
        const char *source;
        bool compressed;
    } cases[] = {
        {":/orvtest/hello.txt", "hello.txt", false},
        {":/orvtest/lorem.txt", "lorem.txt", true},
        {":/orvtest/binary.bin", "binary.bin", false},
        {":/orvtest/empty.txt", "empty.txt", false},
        {":/orvtest/sub/deeper/lorem-copy.txt", "lorem.txt", true},
        {":/orvtest/grüße.txt", "hello.txt", false},
        {":/orvtest/😀.txt", "hello.txt", false},
        {":/top.txt", "top.txt", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const OrvResource resource{OrvString(c.path)};
        // A failed ASSERT leaves the whole test, not just this round of the loop, so the rows
        // after it are not checked.
        ASSERT_TRUE(resource.isFile());
        EXPECT_FALSE(resource.isDirectory());
        EXPECT_EQ(resource.isCompressed(), c.compressed);
        const std::string expected = sourceBytes(c.source);
        EXPECT_EQ(resource.data().toStdString(), expected);
        // The size is that of the unpacked contents: for lorem.txt, stored compressed, it must
        // still equal the length of the source file.
        EXPECT_EQ(resource.size(), orvsizetype(expected.size()));
        EXPECT_EQ(resource.lastModified(), sourceMtimeMs(c.source));
        EXPECT_TRUE(resource.entryList().empty());
    }
}

TEST(GeneratedResourceTest, DirectoriesListTheirEntries)
{
    // Entries are expected in name order, although sibling nodes in a table are sorted by name
    // hash. The last row also shows that a trailing slash on a directory path is accepted.
    struct Case
    {
        const char *path;
        std::vector<std::string> entries;
    } cases[] = {
        {":/orvtest", {"binary.bin", "empty.txt", "grüße.txt", "hello.txt", "lorem.txt", "sub", "😀.txt"}},
        {":/orvtest/sub", {"deeper"}},
        {":/orvtest/sub/deeper/", {"lorem-copy.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const OrvResource resource{OrvString(c.path)};
        ASSERT_TRUE(resource.isDirectory());
        EXPECT_EQ(names(resource.entryList()), c.entries);
        EXPECT_TRUE(resource.data().isEmpty());
        // Directories carry no modification time and report 0, unlike files, whose time comes from
        // the source.
        EXPECT_EQ(resource.lastModified(), 0);
    }
    // Other libraries of the process may add to the root; ours must be there.
    const std::vector<std::string> root = names(OrvResource(":/").entryList());
    EXPECT_NE(std::find(root.begin(), root.end(), "orvtest"), root.end());
    EXPECT_NE(std::find(root.begin(), root.end(), "top.txt"), root.end());
}

TEST(GeneratedResourceTest, PathsResolveLikeFilePaths)
{
    // Empty and "." segments are dropped, and ".." at the root stays at the root, so
    // ":/../orvtest/hello.txt" still opens. The slash after the colon is optional but the colon is
    // not. The two near misses, one character short and one too long, show that names must match
    // in full.
    struct Case
    {
        const char *path;
        bool opens;
    } cases[] = {
        {":/orvtest/hello.txt", true},    {":orvtest/hello.txt", true},         {":/orvtest//hello.txt", true},
        {":/orvtest/./hello.txt", true},  {":/orvtest/sub/../hello.txt", true}, {":/../orvtest/hello.txt", true},
        {"/orvtest/hello.txt", false},                                         // not a resource path
        {"orvtest/hello.txt", false},     {":/orvtest/HELLO.TXT", false},      // names are case sensitive
        {":/orvtest/missing.txt", false}, {":/orvtest/hello.txt/more", false}, // a file has no entries
        {":/orvtest/hello.tx", false},    {":/orvtest/hello.txtx", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OrvResource(OrvString(c.path)).isValid(), c.opens);
    }
    EXPECT_FALSE(OrvResource().isValid());
}

TEST(GeneratedResourceTest, UnregisteredResourcesNoLongerOpen)
{
    LogCapture log;
    // Taken while the tables are registered, so that its data can be read again after they are
    // gone.
    const OrvResource before(":/orvtest/lorem.txt");
    ASSERT_TRUE(before.isFile());

    ASSERT_TRUE(orvUnregisterResources_testresources());
    EXPECT_FALSE(OrvResource(":/orvtest/lorem.txt").isValid());
    EXPECT_FALSE(OrvResource(":/orvtest").isValid());
    EXPECT_FALSE(OrvResource(":/top.txt").isValid());
    // A snapshot taken earlier keeps its contents.
    EXPECT_EQ(before.data().toStdString(), sourceBytes("lorem.txt"));
    // Checked before the second unregistration below, so the one warning expected there cannot be
    // mistaken for one from the first, successful call.
    EXPECT_TRUE(log.warnings().empty());

    // The tables were registered once, so a second removal finds nothing: it returns false and
    // logs a single warning.
    EXPECT_FALSE(orvUnregisterResources_testresources());
    EXPECT_EQ(log.warnings(), std::vector<std::string>{OrvResourceWarning::NotRegistered});

    // Also puts the generated files back for other tests in this process, which read the same
    // paths.
    ASSERT_TRUE(orvRegisterResources_testresources()); // as the exit handler expects
    EXPECT_EQ(OrvResource(":/orvtest/lorem.txt").data().toStdString(), sourceBytes("lorem.txt"));
}

// ---------------------------------------------------------------------------
// Hand-built tables: root -> directory -> {one compressed file, one raw file}

void put16(std::vector<unsigned char> &out, std::uint16_t v)
{
    // High byte first, as in all numbers of the tables: 0x1234 is appended as 12 34. The second
    // cast keeps just the low eight bits.
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
void put32(std::vector<unsigned char> &out, std::uint32_t v)
{
    // The high half goes first, which extends the byte order of put16 to four bytes: 0x01020304
    // becomes 01 02 03 04.
    put16(out, std::uint16_t(v >> 16));
    put16(out, std::uint16_t(v));
}
void put64(std::vector<unsigned char> &out, std::uint64_t v)
{
    put32(out, std::uint32_t(v >> 32));
    put32(out, std::uint32_t(v));
}
// Overwrites four bytes in place and never grows the table, so pos + 4 must not exceed its size.
// Used to damage one field of tables that are otherwise valid.
void set32(std::vector<unsigned char> &table, std::size_t pos, std::uint32_t v)
{
    std::vector<unsigned char> bytes;
    put32(bytes, v);
    std::copy(bytes.begin(), bytes.end(), table.begin() + std::ptrdiff_t(pos));
}
void set16(std::vector<unsigned char> &table, std::size_t pos, std::uint16_t v)
{
    table[pos] = std::uint8_t(v >> 8);
    table[pos + 1] = std::uint8_t(v);
}
// Reads back what put32 and set32 write. Each byte is widened to unsigned before its shift,
// because a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t get32(const std::vector<unsigned char> &table, std::size_t pos)
{
    return std::uint32_t(table[pos]) << 24 | std::uint32_t(table[pos + 1]) << 16 | std::uint32_t(table[pos + 2]) << 8
           | table[pos + 3];
}

// A zlib stream of stored (uncompressed) deflate blocks: valid input for
// inflate without linking zlib here.
std::vector<unsigned char> zlibStored(std::string_view bytes)
{
    // The two header bytes of a zlib stream. Read as one big-endian number, 0x7801 is 30721 = 31 *
    // 991, and inflate insists on a multiple of 31.
    std::vector<unsigned char> out{0x78, 0x01};
    // The two running sums of Adler-32, the checksum that ends a zlib stream. For the single byte
    // "a" (97) both finish at 98.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    std::size_t pos = 0;
    // A do-while, because empty contents still need one final block of length zero for the stream
    // to be complete.
    do {
        // A stored block holds its length in 16 bits, so 70000 bytes become one block of 65535 and
        // a last one of 4465.
        const std::size_t n = std::min<std::size_t>(65535, bytes.size() - pos);
        // The lowest bit marks the last block, and the two type bits above it are zero for a
        // stored one.
        out.push_back(pos + n == bytes.size() ? 1 : 0);
        // Length and then its complement, low byte first as deflate wants, unlike the tables
        // around the stream. A block of 5 bytes starts 05 00 FA FF after the flag byte.
        out.push_back(std::uint8_t(n));
        out.push_back(std::uint8_t(n >> 8));
        out.push_back(std::uint8_t(~n));
        out.push_back(std::uint8_t(~n >> 8));
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    } while (pos < bytes.size());
    // The checksum is stored high byte first, with b in the upper half. These are the last four
    // bytes of the stream, which the damaged-checksum case relies on.
    put32(out, b << 16 | a);
    return out;
}

// One file to be put into hand-built tables: its name in UTF-8 and its unpacked bytes.
struct FileSpec
{
    std::string name;
    std::string contents;
};

// Owns the three tables and remembers where the interesting parts are, so that a test can damage a
// chosen field. Unregistering hands over nothing but the addresses of the vectors, so they must
// keep their storage from registration to removal.
struct HandBuiltTables
{
    std::vector<unsigned char> tree, names, data;
    // Node 0 is the root and node 1 its directory. Which of nodes 2 and 3 is the compressed file
    // depends on the name hashes and is set by buildTables.
    std::uint32_t directoryNode = 1, compressedNode = 0, rawNode = 0;
    std::size_t compressedPayload = 0, rawPayload = 0; // offsets of the 32-bit payload lengths

    // Byte position of a field in the tree. Nodes have a fixed size and no padding: those written
    // below take 22 bytes, so node 3 starts at byte 66.
    static std::size_t field(std::uint32_t node, std::size_t offset) { return node * NodeSize + offset; }

    // Empty vectors still need a non-null address, or the null check answers first.
    static const unsigned char *address(const std::vector<unsigned char> &v)
    {
        // Static, so that an emptied table gives the same address to registration and removal.
        static const unsigned char placeholder = 0;
        return v.empty() ? &placeholder : v.data();
    }
    bool registerSized(int version = 3) const
    {
        return orvRegisterResourceData(version, address(tree), tree.size(), address(names), names.size(), address(data),
                                       data.size());
    }
    // Without sizes the registry cannot know where the tables end, so this must not be called on
    // tables whose damage leads reads past them.
    bool registerUnsized(int version = 3) const
    {
        return orvRegisterResourceData(version, address(tree), address(names), address(data));
    }
    // Passes the version with the zlib feature even for tables registered as plain 3. Removal
    // succeeds all the same, so the addresses identify a registration and not its version.
    bool unregister() const
    {
        return orvUnregisterResourceData(3 + orv_resourceFeatureZlib, address(tree), address(names), address(data));
    }
};

// Writes root, directory and two files as nodes 0 to 3, with names and payloads appended as the
// nodes need them. The positions of both payloads and both file nodes are recorded on the way. The
// two file names must hash differently.
HandBuiltTables buildTables(const std::string &directory, const FileSpec &compressed, const FileSpec &raw)
{
    HandBuiltTables t;
    std::vector<std::pair<std::u16string, std::uint32_t>> nameOffsets;
    // Gives the offset of a name's record and appends the record on first use, so equal names
    // share one. A record is a 16-bit length in UTF-16 units, a 32-bit hash and the units: "a.txt"
    // takes 2 + 4 + 10 = 16 bytes.
    auto nameOffset = [&](const std::string &utf8) {
        const std::u16string name = OrvString(utf8).toUtf16();
        for (const auto &[known, offset] : nameOffsets) {
            if (known == name)
                return offset;
        }
        const std::uint32_t offset = std::uint32_t(t.names.size());
        put16(t.names, std::uint16_t(name.size()));
        put32(t.names, orvResourceNameHash(name));
        for (char16_t unit : name)
            put16(t.names, unit);
        nameOffsets.emplace_back(name, offset);
        return offset;
    };
    auto hashOf = [](const std::string &utf8) { return orvResourceNameHash(OrvString(utf8).toUtf16()); };

    // Root and directory.
    put32(t.tree, 0);
    put16(t.tree, FlagDirectory);
    // The next two numbers are the child count and the index of the first child. Both are 1 for
    // the root, whose single child is node 1. For the directory both are 2, because its two
    // children start at node 2.
    put32(t.tree, 1);
    put32(t.tree, 1);
    put64(t.tree, 0);
    put32(t.tree, nameOffset(directory));
    put16(t.tree, FlagDirectory);
    put32(t.tree, 2);
    put32(t.tree, 2);
    put64(t.tree, 0);

    // Siblings have to stand in ascending order of their name hash or the tables are refused, so
    // the file with the lower hash becomes node 2.
    const bool compressedFirst = hashOf(compressed.name) < hashOf(raw.name);
    EXPECT_NE(hashOf(compressed.name), hashOf(raw.name)) << "pick names whose hashes differ";
    t.compressedNode = compressedFirst ? 2 : 3;
    t.rawNode = compressedFirst ? 3 : 2;
    for (std::uint32_t node = 2; node <= 3; ++node) {
        const bool isCompressed = node == t.compressedNode;
        const FileSpec &file = isCompressed ? compressed : raw;
        put32(t.tree, nameOffset(file.name));
        put16(t.tree, isCompressed ? FlagCompressed : 0);
        // Territory and language take the four bytes that a directory node spends on one of its
        // two 32-bit numbers, so both kinds of node have the same size.
        put16(t.tree, AnyTerritory);
        put16(t.tree, CLanguage);
        // The payload goes to the current end of the data table, so its offset is taken before
        // anything is appended.
        put32(t.tree, std::uint32_t(t.data.size()));
        // Differs by node, so a test can tell that the time came from the right one: 1700000000002
        // for node 2 and 1700000000003 for node 3.
        put64(t.tree, 1700000000000 + node);

        (isCompressed ? t.compressedPayload : t.rawPayload) = t.data.size();
        if (isCompressed) {
            const std::vector<unsigned char> stream = zlibStored(file.contents);
            // The payload length covers the 4-byte unpacked length as well as the stream. Five
            // bytes of contents make a stream of 2 + 5 + 5 + 4 = 16 bytes and a payload length of
            // 20.
            put32(t.data, std::uint32_t(4 + stream.size()));
            put32(t.data, std::uint32_t(file.contents.size()));
            t.data.insert(t.data.end(), stream.begin(), stream.end());
        } else {
            put32(t.data, std::uint32_t(file.contents.size()));
            t.data.insert(t.data.end(), file.contents.begin(), file.contents.end());
        }
    }
    return t;
}

// Returns new tables on each call, so damage done by one case cannot reach the next.
HandBuiltTables corruptionSubject()
{
    return buildTables("corrupt", {"packed.txt", "packed contents, stored in a zlib stream"}, {"plain.bin", "plain"});
}

class HandBuiltResourceTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the captured warnings start out empty
    // every time.
    LogCapture log;
};

TEST_F(HandBuiltResourceTest, ValidTablesRegisterInBothForms)
{
    const HandBuiltTables t = corruptionSubject();
    for (bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "with sizes" : "pointers only");
        // Both version numbers are accepted for tables with a compressed file. Each round
        // unregisters at its end, so the next one cannot succeed on the tables of the one before.
        for (int version : {3, 3 + orv_resourceFeatureZlib}) {
            SCOPED_TRACE(version);
            ASSERT_TRUE(sized ? t.registerSized(version) : t.registerUnsized(version));
            const OrvResource packed(":/corrupt/packed.txt");
            ASSERT_TRUE(packed.isFile());
            EXPECT_TRUE(packed.isCompressed());
            EXPECT_EQ(packed.data(), "packed contents, stored in a zlib stream");
            EXPECT_EQ(packed.lastModified(), 1700000000000 + t.compressedNode);
            EXPECT_EQ(OrvResource(":/corrupt/plain.bin").data(), "plain");
            EXPECT_EQ(names(OrvResource(":/corrupt").entryList()),
                      (std::vector<std::string>{"packed.txt", "plain.bin"}));
            ASSERT_TRUE(t.unregister());
            EXPECT_FALSE(OrvResource(":/corrupt/packed.txt").isValid());
        }
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HandBuiltResourceTest, UnsupportedVersionsAreRefused)
{
    const HandBuiltTables t = corruptionSubject();
    // Covers the numbers around 3, one past the zlib form, a multiple of the feature value that is
    // not supported, and a negative number.
    for (int version : {0, 1, 2, 4, 3 + orv_resourceFeatureZlib + 1, 3 + 2 * orv_resourceFeatureZlib, -1}) {
        SCOPED_TRACE(version);
        log.clear();
        EXPECT_FALSE(t.registerSized(version));
        EXPECT_FALSE(t.registerUnsized(version));
        // Called directly because the helper fixes the version. It must refuse the version and not
        // report the tables as unregistered, hence three equal warnings below.
        EXPECT_FALSE(orvUnregisterResourceData(version, t.tree.data(), t.names.data(), t.data.data()));
        const std::string warning = formatted(OrvResourceWarning::UnsupportedVersion, version);
        EXPECT_EQ(log.warnings(), (std::vector<std::string>{warning, warning, warning}));
        EXPECT_FALSE(OrvResource(":/corrupt").isValid());
    }
}

// Each case damages one thing and names the fault it must give. Several values are chosen to wrap
// in 32 bits: a first child of 0xffffffff plus two children comes to 1, which an unwidened sum
// would take for a valid end. A first child of 3 is the plain variant, asking for nodes 3 and 4 in
// a tree that ends at node 3.
TEST_F(HandBuiltResourceTest, CorruptTablesAreRefused)
{
    using T = HandBuiltTables;
    struct Case
    {
        const char *what;
        // A plain function pointer, so the lambdas cannot capture anything. From a compressed
        // payload's position, +4 is the unpacked length and +8 the first byte of the stream. In a
        // name record, +2 skips the length and reaches the hash.
        void (*corrupt)(T &);
        OrvResourceFault sizedFault;
        // What the pointer-only form reports; none where it would have to read
        // outside the tables, which only the sized form can rule out.
        std::optional<OrvResourceFault> unsizedFault;
    } cases[] = {
        {"tree cut inside a node", [](T &t) { t.tree.pop_back(); }, OrvResourceFault::TreeSizeNotMultiple, {}},
        {"tree cut by a whole node",
         [](T &t) { t.tree.resize(t.tree.size() - NodeSize); },
         OrvResourceFault::ChildOutOfRange,
         {}},
        {"empty tree", [](T &t) { t.tree.clear(); }, OrvResourceFault::TreeEmpty, {}},
        {"names cut", [](T &t) { t.names.pop_back(); }, OrvResourceFault::NameOutOfRange, {}},
        {"names missing", [](T &t) { t.names.clear(); }, OrvResourceFault::NameOutOfRange, {}},
        {"payloads cut", [](T &t) { t.data.pop_back(); }, OrvResourceFault::PayloadOutOfRange, {}},
        {"name offset past the end",
         [](T &t) { set32(t.tree, T::field(t.rawNode, NodeNameOffset), std::uint32_t(t.names.size())); },
         OrvResourceFault::NameOutOfRange,
         {}},
        {"name offset at the top of the range",
         [](T &t) { set32(t.tree, T::field(t.rawNode, NodeNameOffset), 0xfffffffe); },
         OrvResourceFault::NameOutOfRange,
         {}},
        {"payload offset past the end",
         [](T &t) { set32(t.tree, T::field(t.rawNode, NodePayloadOffset), std::uint32_t(t.data.size())); },
         OrvResourceFault::PayloadOutOfRange,
         {}},
        {"payload length past the end",
         [](T &t) { set32(t.data, t.rawPayload, 0xffffffff); },
         OrvResourceFault::PayloadOutOfRange,
         {}},
        {"first child past the end", [](T &t) { set32(t.tree, T::field(t.directoryNode, NodeFirstChild), 3); },
         OrvResourceFault::ChildOutOfRange, OrvResourceFault::ChildOutOfRange},
        {"first child index overflowing",
         [](T &t) { set32(t.tree, T::field(t.directoryNode, NodeFirstChild), 0xffffffff); },
         OrvResourceFault::ChildOutOfRange, OrvResourceFault::ChildOutOfRange},
        {"child count overflowing", [](T &t) { set32(t.tree, T::field(t.directoryNode, NodeChildCount), 0xffffffff); },
         OrvResourceFault::ChildOutOfRange, OrvResourceFault::TooManyNodes},
        {"child pointing back at the root", [](T &t) { set32(t.tree, T::field(t.directoryNode, NodeFirstChild), 0); },
         OrvResourceFault::NodeReachedTwice, OrvResourceFault::NodeReachedTwice},
        {"directory containing itself",
         [](T &t) {
             // Node 1 becomes its own only child. The index is within the tree, so a range check
             // passes it, and what gives it away is meeting the node a second time.
             set32(t.tree, T::field(t.directoryNode, NodeFirstChild), 1);
             set32(t.tree, T::field(t.directoryNode, NodeChildCount), 1);
         },
         OrvResourceFault::NodeReachedTwice, OrvResourceFault::NodeReachedTwice},
        {"root not a directory", [](T &t) { set16(t.tree, T::field(0, NodeFlags), 0); },
         OrvResourceFault::RootNotDirectory, OrvResourceFault::RootNotDirectory},
        {"unknown flag bit", [](T &t) { set16(t.tree, T::field(t.rawNode, NodeFlags), 4); },
         OrvResourceFault::UnknownFlags, OrvResourceFault::UnknownFlags},
        {"compressed directory",
         [](T &t) { set16(t.tree, T::field(t.directoryNode, NodeFlags), FlagDirectory | FlagCompressed); },
         OrvResourceFault::UnknownFlags, OrvResourceFault::UnknownFlags},
        {"name hash wrong", [](T &t) { set32(t.names, get32(t.tree, T::field(t.rawNode, NodeNameOffset)) + 2, 12345); },
         OrvResourceFault::NameHashMismatch, OrvResourceFault::NameHashMismatch},
        {"children out of hash order",
         [](T &t) {
             // Exchanges the whole records of nodes 2 and 3. Name and payload offsets move along
             // with them and stay valid, which leaves the order of the hashes as the one thing
             // wrong.
             std::swap_ranges(t.tree.begin() + 2 * NodeSize, t.tree.begin() + 3 * NodeSize,
                              t.tree.begin() + 3 * NodeSize);
         },
         OrvResourceFault::ChildrenNotSorted, OrvResourceFault::ChildrenNotSorted},
        {"compressed payload shorter than its length field", [](T &t) { set32(t.data, t.compressedPayload, 3); },
         OrvResourceFault::CompressedPayloadTooShort, OrvResourceFault::CompressedPayloadTooShort},
        {"zlib header damaged", [](T &t) { t.data[t.compressedPayload + 8] ^= 0xff; },
         OrvResourceFault::CorruptZlibStream, OrvResourceFault::CorruptZlibStream},
        {"zlib checksum damaged", [](T &t) { t.data[t.rawPayload - 1] ^= 0x01; }, OrvResourceFault::CorruptZlibStream,
         OrvResourceFault::CorruptZlibStream},
        {"zlib stream cut short",
         [](T &t) { set32(t.data, t.compressedPayload, get32(t.data, t.compressedPayload) - 1); },
         OrvResourceFault::CorruptZlibStream, OrvResourceFault::CorruptZlibStream},
        {"uncompressed length too large",
         [](T &t) { set32(t.data, t.compressedPayload + 4, get32(t.data, t.compressedPayload + 4) + 1); },
         OrvResourceFault::UncompressedLengthMismatch, OrvResourceFault::UncompressedLengthMismatch},
        {"uncompressed length too small",
         [](T &t) { set32(t.data, t.compressedPayload + 4, get32(t.data, t.compressedPayload + 4) - 1); },
         OrvResourceFault::UncompressedLengthMismatch, OrvResourceFault::UncompressedLengthMismatch},
        {"uncompressed length of 4 GB", [](T &t) { set32(t.data, t.compressedPayload + 4, 0xffffffff); },
         OrvResourceFault::UncompressedLengthMismatch, OrvResourceFault::UncompressedLengthMismatch},
        {"uncompressed length zero", [](T &t) { set32(t.data, t.compressedPayload + 4, 0); },
         OrvResourceFault::UncompressedLengthMismatch, OrvResourceFault::UncompressedLengthMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        T t = corruptionSubject();
        // The checksum case flips the stream's last byte, just before the raw payload.
        ASSERT_LT(t.compressedPayload, t.rawPayload) << "the subject's layout changed";
        c.corrupt(t);

        log.clear();
        EXPECT_FALSE(t.registerSized());
        // Comparing the whole list demands exactly one warning, so a second fault reported for the
        // same tables would fail too.
        EXPECT_EQ(log.warnings(), std::vector<std::string>{refusal(c.sizedFault)});
        if (c.unsizedFault) {
            log.clear();
            EXPECT_FALSE(t.registerUnsized());
            EXPECT_EQ(log.warnings(), std::vector<std::string>{refusal(*c.unsizedFault)});
        }
        EXPECT_FALSE(OrvResource(":/corrupt").isValid());
        log.clear();
        // A refused registration must leave nothing behind, so there is nothing to remove and the
        // registry says so.
        EXPECT_FALSE(t.unregister());
        EXPECT_EQ(log.warnings(), std::vector<std::string>{OrvResourceWarning::NotRegistered});
    }
}

TEST_F(HandBuiltResourceTest, NullTablesAreRefused)
{
    const HandBuiltTables t = corruptionSubject();
    const unsigned char *tree = t.tree.data(), *names = t.names.data(), *data = t.data.data();
    const std::string warning = refusal(OrvResourceFault::NullTable);
    EXPECT_FALSE(orvRegisterResourceData(3, nullptr, names, data));
    EXPECT_FALSE(orvRegisterResourceData(3, tree, nullptr, data));
    EXPECT_FALSE(orvRegisterResourceData(3, tree, names, nullptr));
    // A null table with size 0 must be reported as null and not as names out of range. That is why
    // the address helper never returns null for an empty vector.
    EXPECT_FALSE(orvRegisterResourceData(3, tree, t.tree.size(), nullptr, 0, data, t.data.size()));
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{warning, warning, warning, warning}));
}

TEST_F(HandBuiltResourceTest, LaterRegistrationsOverlayEarlierOnes)
{
    // Both sets use the directory "overlay" and share a.txt, while b.bin and c.bin exist in one
    // set each. This tells replaced files from merged directories.
    const HandBuiltTables older = buildTables("overlay", {"a.txt", "older a"}, {"b.bin", "older b"});
    const HandBuiltTables newer = buildTables("overlay", {"a.txt", "newer a"}, {"c.bin", "newer c"});
    auto contents = [](const char *path) { return OrvResource(path).data().toStdString(); };
    auto listing = [] { return names(OrvResource(":/overlay").entryList()); };

    ASSERT_TRUE(older.registerSized());
    ASSERT_TRUE(newer.registerSized());
    EXPECT_EQ(contents(":/overlay/a.txt"), "newer a");
    EXPECT_EQ(contents(":/overlay/b.bin"), "older b");
    EXPECT_EQ(contents(":/overlay/c.bin"), "newer c");
    // The directory merges both registrations, and a.txt is listed once although both contain it.
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.txt", "b.bin", "c.bin"}));

    ASSERT_TRUE(newer.unregister());
    // Removing the newer tables uncovers the older file, which was hidden and not replaced.
    EXPECT_EQ(contents(":/overlay/a.txt"), "older a");
    EXPECT_FALSE(OrvResource(":/overlay/c.bin").isValid());
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.txt", "b.bin"}));

    ASSERT_TRUE(older.unregister());
    EXPECT_FALSE(OrvResource(":/overlay").isValid());
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HandBuiltResourceTest, TheSameTablesRegisteredTwiceNeedTwoUnregistrations)
{
    const HandBuiltTables t = buildTables("twice", {"a.txt", "a"}, {"b.bin", "b"});
    ASSERT_TRUE(t.registerUnsized());
    // Registering the same addresses again succeeds and counts separately, so the first removal
    // below still leaves the file readable.
    ASSERT_TRUE(t.registerUnsized());
    ASSERT_TRUE(t.unregister());
    EXPECT_EQ(OrvResource(":/twice/a.txt").data(), "a");
    ASSERT_TRUE(t.unregister());
    EXPECT_FALSE(OrvResource(":/twice/a.txt").isValid());
}

TEST_F(HandBuiltResourceTest, ConcurrentRegistrationsAndReads)
{
    constexpr int kThreads = 4;
    // Filled completely before the first thread starts. The workers only read it, so the vector
    // itself needs no lock.
    std::vector<HandBuiltTables> tables;
    for (int i = 0; i < kThreads; ++i)
        tables.push_back(
            buildTables("concurrent" + std::to_string(i), {"a.txt", "contents " + std::to_string(i)}, {"b.bin", "b"}));
    // The workers just count what goes wrong, and the total is judged once after all of them have
    // been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before these locals
        // end.
        threads.emplace_back([&, i] {
            const OrvString path = OrvString("concurrent") + OrvString::number(i);
            for (int round = 0; round < 200; ++round) {
                if (!tables[size_t(i)].registerSized())
                    ++failures;
                // Each thread has a directory of its own, so its file must be there at this point
                // whatever the others are registering or removing.
                if (OrvResource(":/" + path + "/a.txt").data().toStdString() != "contents " + std::to_string(i))
                    ++failures;
                // The result is dropped on purpose, since the listing changes with the other
                // threads. What counts is walking their tables while they come and go.
                OrvResource(":/").entryList(); // reads every registration
                if (!tables[size_t(i)].unregister())
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
