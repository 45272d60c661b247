#include "platform/resource/orvresource.h"

#include "platform/base/orvlogging.h"
#include "platform/base/orvthreadsafety.h"
#include "platform/resource/orvresource_p.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include <zlib.h>

const unsigned char orv_resourceFeatureZlib = 0x40;

namespace {

using namespace OrvResourceFormat;
using Fault = std::optional<OrvResourceFault>;

// Table sizes the pointer-only form cannot know.
constexpr std::uint64_t UnknownSize = std::numeric_limits<std::uint64_t>::max();

// Bytes 0x01 0x02 give 0x0102, which is 258, whatever the byte order or alignment rules of the
// machine.
std::uint16_t be16(const std::uint8_t *p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t *p)
{
    // Each byte is widened before shifting: a plain p[0] would be promoted to signed int, and a
    // value of 0x80 or more shifted by 24 would reach the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t *p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

// One registration. Every node, name and payload that a lookup can reach was
// checked at registration, so readers below only check bounds while checking.
struct Tables
{
    const std::uint8_t *tree = nullptr;
    const std::uint8_t *names = nullptr;
    const std::uint8_t *data = nullptr;
    std::uint64_t namesSize = 0;
    std::uint64_t dataSize = 0;
    std::uint32_t nodeCount = 0;

    // No range check here: i must be below nodeCount.
    const std::uint8_t *node(std::uint32_t i) const { return tree + std::size_t(i) * NodeSize; }
    std::uint16_t flags(std::uint32_t i) const { return be16(node(i) + NodeFlags); }
    bool isDirectory(std::uint32_t i) const { return flags(i) & FlagDirectory; }
    std::uint32_t nameOffset(std::uint32_t i) const { return be32(node(i) + NodeNameOffset); }
    std::uint32_t childCount(std::uint32_t i) const { return be32(node(i) + NodeChildCount); }
    std::uint32_t firstChild(std::uint32_t i) const { return be32(node(i) + NodeFirstChild); }
    // Reads the same four bytes of the node as firstChild, so the directory flag must be consulted
    // before either is used.
    std::uint32_t payloadOffset(std::uint32_t i) const { return be32(node(i) + NodePayloadOffset); }
    std::uint64_t lastModified(std::uint32_t i) const { return be64(node(i) + NodeLastModified); }

    bool sameTables(const std::uint8_t *t, const std::uint8_t *n, const std::uint8_t *d) const
    {
        return tree == t && names == n && data == d;
    }
};

// `size - offset >= length` without overflow; offset and length come from the tables.
bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length)
{
    // The first test keeps the subtraction from wrapping. With size 10, offset 8 and length 4, it
    // passes and then 4 <= 2 fails. With UnknownSize, any 32-bit offset and length pass.
    return offset <= size && length <= size - offset;
}

// A view into the names table that owns nothing, so it is usable only as long as the table is.
struct Name
{
    const std::uint8_t *units = nullptr; // UTF-16BE
    std::uint16_t length = 0;
    std::uint32_t hash = 0;

    std::u16string text() const
    {
        std::u16string out(length, u'\0');
        for (std::size_t k = 0; k < length; ++k)
            out[k] = char16_t(be16(units + 2 * k));
        return out;
    }
    bool equals(std::u16string_view other) const
    {
        // Comparing lengths first also keeps other[k] in range in the loop below.
        if (other.size() != length)
            return false;
        for (std::size_t k = 0; k < length; ++k) {
            if (char16_t(be16(units + 2 * k)) != other[k])
                return false;
        }
        return true;
    }
};

// Checks in two steps, because the length that bounds the text can be read only once the header is
// known to be inside the table. A name of 3 units needs 6 header bytes and 6 text bytes.
std::optional<Name> readName(const Tables &t, std::uint32_t offset)
{
    if (!fits(t.namesSize, offset, NameHeaderSize))
        return std::nullopt;
    const std::uint8_t *entry = t.names + offset;
    Name name;
    name.length = be16(entry);
    name.hash = be32(entry + 2);
    // The sum is formed in 64 bits, so an offset near the 32-bit maximum cannot wrap around to a
    // small one.
    if (!fits(t.namesSize, std::uint64_t(offset) + NameHeaderSize, 2 * std::uint64_t(name.length)))
        return std::nullopt;
    name.units = entry + NameHeaderSize;
    return name;
}

struct Payload
{
    const std::uint8_t *bytes = nullptr;
    std::uint32_t length = 0;
};

// Follows the same two steps as readName: first the 4-byte length, then the bytes it announces. A
// length of 0 is valid and gives an empty payload.
std::optional<Payload> readPayload(const Tables &t, std::uint32_t offset)
{
    if (!fits(t.dataSize, offset, 4))
        return std::nullopt;
    Payload payload;
    payload.length = be32(t.data + offset);
    if (!fits(t.dataSize, std::uint64_t(offset) + 4, payload.length))
        return std::nullopt;
    payload.bytes = t.data + offset + 4;
    return payload;
}

// Inflates a zlib stream that must yield exactly `expected` bytes, into `out`
// when given (room for `expected` bytes), else into a scratch buffer so that
// checking a lying length never allocates what the length claims.
Fault inflateExactly(const std::uint8_t *in, std::uint32_t inSize, std::uint32_t expected, std::uint8_t *out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return OrvResourceFault::CorruptZlibStream;
    // zlib declares next_in without const by default, but inflate only reads through it. The whole
    // input is handed over at once, so the loop never refills it.
    stream.next_in = const_cast<Bytef *>(in);
    stream.avail_in = inSize;
    std::uint8_t scratch[16384];
    std::uint64_t produced = 0;
    Fault fault;
    for (;;) {
        // Once `out` is full, output goes to scratch, where any byte is one too many.
        const bool intoOut = out && produced < expected;
        // Suppose expected is 5 and the stream holds 7 bytes. The first round fills `out` with 5,
        // the next puts 2 in scratch, and produced becomes 7, a mismatch found without writing
        // past `out`. Without `out`, each round reuses scratch and only the count is kept.
        stream.next_out = intoOut ? out + produced : scratch;
        stream.avail_out = intoOut ? uInt(expected - produced) : uInt(sizeof scratch);
        const uInt room = stream.avail_out;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (produced > expected) {
            fault = OrvResourceFault::UncompressedLengthMismatch;
            break;
        }
        if (rc == Z_STREAM_END) {
            if (produced != expected)
                fault = OrvResourceFault::UncompressedLengthMismatch;
            break;
        }
        if (rc != Z_OK) { // includes Z_BUF_ERROR: input ended before the stream did
            fault = OrvResourceFault::CorruptZlibStream;
            break;
        }
    }
    // Every exit from the loop is a break, so the state allocated by inflateInit is released here
    // on success and failure alike.
    inflateEnd(&stream);
    return fault;
}

// Must be called for file nodes only, since it takes the payload offset from bytes that mean
// something else in a directory.
Fault checkFile(const Tables &t, std::uint32_t i)
{
    const std::optional<Payload> payload = readPayload(t, t.payloadOffset(i));
    if (!payload)
        return OrvResourceFault::PayloadOutOfRange;
    if (!(t.flags(i) & FlagCompressed))
        return std::nullopt;
    // The first 4 bytes hold the uncompressed length, so a stored length of 20 leaves 16 bytes of
    // zlib stream. Anything shorter than 4 would make the subtraction below wrap.
    if (payload->length < 4)
        return OrvResourceFault::CompressedPayloadTooShort;
    return inflateExactly(payload->bytes + 4, payload->length - 4, be32(payload->bytes), nullptr);
}

// Walks the tree from the root; each node may be reached once, which both
// catches cycles and bounds the walk by the node count.
Fault checkTables(const Tables &t)
{
    // Has to precede the root check, which reads node 0.
    if (t.nodeCount == 0)
        return OrvResourceFault::TreeEmpty;
    if (t.nodeCount > MaxNodeCount)
        return OrvResourceFault::TooManyNodes;
    // Compares the whole flag word, so a root with further bits set is refused too.
    if (t.flags(0) != FlagDirectory)
        return OrvResourceFault::RootNotDirectory;

    std::vector<bool> reached(t.nodeCount, false);
    // Marking the root up front means that a directory listing node 0 among its children is
    // refused.
    reached[0] = true;
    // An explicit stack instead of recursion, so deeply nested directories cannot exhaust the call
    // stack.
    std::vector<std::uint32_t> pending{0};
    while (!pending.empty()) {
        const std::uint32_t i = pending.back();
        pending.pop_back();
        const std::uint16_t flags = t.flags(i);
        // Leaves 0 (plain file), 1 (compressed file) and 2 (directory). The second test refuses 3,
        // which the mask alone would let through.
        if ((flags & ~(FlagCompressed | FlagDirectory)) || flags == (FlagCompressed | FlagDirectory))
            return OrvResourceFault::UnknownFlags;
        if (!(flags & FlagDirectory)) {
            if (Fault fault = checkFile(t, i))
                return fault;
            continue;
        }
        // Held in 64 bits for the sum below: first 0xffffffff with count 2 would wrap to 1 in 32
        // bits and look valid. findChild and the OrvResource constructor add the same two numbers
        // in 32 bits and depend on this check.
        const std::uint64_t first = t.firstChild(i);
        const std::uint64_t count = t.childCount(i);
        if (count != 0 && first + count > t.nodeCount) // an empty directory's first child is meaningless
            return OrvResourceFault::ChildOutOfRange;
        std::uint32_t previousHash = 0;
        for (std::uint64_t c = first; c < first + count; ++c) {
            if (reached[c])
                return OrvResourceFault::NodeReachedTwice;
            // Marked when listed rather than when popped, so two directories with overlapping
            // child ranges are caught as well as cycles.
            reached[c] = true;
            const std::optional<Name> name = readName(t, t.nameOffset(std::uint32_t(c)));
            if (!name)
                return OrvResourceFault::NameOutOfRange;
            if (orvResourceNameHash(name->text()) != name->hash)
                return OrvResourceFault::NameHashMismatch;
            // Equal hashes are allowed: different names can collide, and siblings may share a
            // name.
            if (name->hash < previousHash) // lookup is a binary search by hash
                return OrvResourceFault::ChildrenNotSorted;
            previousHash = name->hash;
            pending.push_back(std::uint32_t(c));
        }
    }
    // Nodes that no directory lists are left unchecked. Lookups descend through the same child
    // ranges and so do not read them either.
    return std::nullopt;
}

// The pointer-only form's node count: every node but the root is somebody's
// child, so a node is read only once the child counts read before it say it
// exists. That holds whenever parents precede their children.
Fault countNodes(const std::uint8_t *tree, std::uint32_t *count)
{
    // Starts at 1 for the root. If the root has 2 children the bound becomes 3, and if node 1 is a
    // directory with 1 child it becomes 4; nodes 2 and 3 being files, the loop ends with a count
    // of 4.
    std::uint64_t bound = 1;
    for (std::uint64_t i = 0; i < bound; ++i) {
        const std::uint8_t *node = tree + i * NodeSize;
        if (be16(node + NodeFlags) & FlagDirectory)
            bound += be32(node + NodeChildCount);
        // Testing after each addition stops the walk before it follows an excessive count, and
        // makes the narrowing to 32 bits below lossless.
        if (bound > MaxNodeCount)
            return OrvResourceFault::TooManyNodes;
    }
    *count = std::uint32_t(bound);
    return std::nullopt;
}

bool isSupportedVersion(int version) { return version == Version || version == Version + orv_resourceFeatureZlib; }

struct Registry
{
    OrvMutex mutex;
    std::vector<Tables> entries ORV_GUARDED_BY(mutex); // oldest first
};

// Never destroyed: unregistrations run from exit handlers and library unloads
// in whatever order those come.
Registry &registry()
{
    // Initialisation of a function-local static is thread-safe, so concurrent first callers get
    // the same instance.
    static Registry *instance = new Registry;
    return *instance;
}

bool registerChecked(const Tables &tables)
{
    if (Fault fault = checkTables(tables)) {
        orvWarning(OrvResourceWarning::RefusedTables, orvResourceFaultText(*fault));
        return false;
    }
    Registry &r = registry();
    OrvMutexLocker lock(r.mutex);
    r.entries.push_back(tables);
    return true;
}

// `directory` must be a directory node of checked tables. The binary search finds the first child
// whose hash is not below the wanted one, then the names of all children with that hash are
// compared in order. For hashes 5, 9, 9, 12 and a wanted 9, mid goes 2, 1, 0 and lo ends at 1, the
// first of the two nines.
std::optional<std::uint32_t> findChild(const Tables &t, std::uint32_t directory, std::u16string_view name)
{
    const std::uint32_t hash = orvResourceNameHash(name);
    const std::uint32_t first = t.firstChild(directory);
    const std::uint32_t end = first + t.childCount(directory);
    // The hash follows the 16-bit length, hence the 2. Reading it directly avoids building a Name
    // at each search step.
    auto hashAt = [&](std::uint32_t i) { return be32(t.names + t.nameOffset(i) + 2); };
    std::uint32_t lo = first, hi = end;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (hashAt(mid) < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    // i < end is tested first because lo equals end when every child hashes lower.
    for (std::uint32_t i = lo; i < end && hashAt(i) == hash; ++i) {
        // readName cannot come back empty here, since checkTables has read this same name
        // successfully.
        if (readName(t, t.nameOffset(i))->equals(name))
            return i;
    }
    return std::nullopt;
}

// An empty component list yields node 0, the root. A component that follows a file fails, as in
// ":/a.txt/b".
std::optional<std::uint32_t> resolve(const Tables &t, const std::vector<std::u16string> &components)
{
    std::uint32_t node = 0;
    for (const std::u16string &component : components) {
        if (!t.isDirectory(node))
            return std::nullopt;
        const std::optional<std::uint32_t> child = findChild(t, node, component);
        if (!child)
            return std::nullopt;
        node = *child;
    }
    return node;
}

// Returns nothing for a path without the leading ':', but an empty list for ":" or ":/", which
// both mean the root. ":/a/./b//../c" becomes a, c.
std::optional<std::vector<std::u16string>> splitPath(const OrvString &path)
{
    std::string_view rest = path.utf8View();
    if (!rest.starts_with(':'))
        return std::nullopt;
    rest.remove_prefix(1);
    std::vector<std::u16string> components;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        // Works on the text alone, so the component dropped need not exist in any tables. At the
        // root, ".." has no effect.
        if (part == "..") {
            if (!components.empty())
                components.pop_back();
            continue;
        }
        components.push_back(OrvString(part).toUtf16());
    }
    return components;
}

} // namespace

bool orvRegisterResourceData(int version, const unsigned char *tree, const unsigned char *names,
                             const unsigned char *data)
{
    if (!isSupportedVersion(version)) {
        orvWarning(OrvResourceWarning::UnsupportedVersion, version);
        return false;
    }
    // countNodes dereferences the tree, so null has to be ruled out before it.
    if (!tree || !names || !data) {
        orvWarning(OrvResourceWarning::RefusedTables, orvResourceFaultText(OrvResourceFault::NullTable));
        return false;
    }
    // With both sizes unknown, the bounds tests on names and payloads pass for every offset;
    // flags, child ranges, hashes, order and zlib streams are still checked.
    Tables tables{tree, names, data, UnknownSize, UnknownSize, 0};
    if (Fault fault = countNodes(tree, &tables.nodeCount)) {
        orvWarning(OrvResourceWarning::RefusedTables, orvResourceFaultText(*fault));
        return false;
    }
    return registerChecked(tables);
}

bool orvRegisterResourceData(int version, const unsigned char *tree, std::size_t treeSize, const unsigned char *names,
                             std::size_t namesSize, const unsigned char *data, std::size_t dataSize)
{
    if (!isSupportedVersion(version)) {
        orvWarning(OrvResourceWarning::UnsupportedVersion, version);
        return false;
    }
    Fault fault;
    if (!tree || !names || !data)
        fault = OrvResourceFault::NullTable;
    else if (treeSize % NodeSize != 0)
        fault = OrvResourceFault::TreeSizeNotMultiple;
    else if (treeSize / NodeSize > MaxNodeCount)
        fault = OrvResourceFault::TooManyNodes;
    if (fault) {
        orvWarning(OrvResourceWarning::RefusedTables, orvResourceFaultText(*fault));
        return false;
    }
    return registerChecked(Tables{tree, names, data, namesSize, dataSize, std::uint32_t(treeSize / NodeSize)});
}

bool orvUnregisterResourceData(int version, const unsigned char *tree, const unsigned char *names,
                               const unsigned char *data)
{
    if (!isSupportedVersion(version)) {
        orvWarning(OrvResourceWarning::UnsupportedVersion, version);
        return false;
    }
    Registry &r = registry();
    {
        OrvMutexLocker lock(r.mutex);
        auto found = std::find_if(r.entries.rbegin(), r.entries.rend(),
                                  [&](const Tables &t) { return t.sameTables(tree, names, data); });
        if (found != r.entries.rend()) {
            r.entries.erase(std::next(found).base());
            return true;
        }
    }
    orvWarning(OrvResourceWarning::NotRegistered);
    return false;
}

// ---------------------------------------------------------------------------
// OrvResource

OrvResource::OrvResource(const OrvString &path) : m_path(path)
{
    const std::optional<std::vector<std::u16string>> components = splitPath(path);
    if (!components)
        return;
    Registry &r = registry();
    OrvMutexLocker lock(r.mutex);
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
        const Tables &t = *it;
        const std::optional<std::uint32_t> node = resolve(t, *components);
        if (!node)
            continue;
        if (!t.isDirectory(*node)) {
            if (m_kind == Kind::Directory)
                continue; // shadowed by a newer directory of this name
            const Payload payload = *readPayload(t, t.payloadOffset(*node));
            m_kind = Kind::File;
            m_compressed = t.flags(*node) & FlagCompressed;
            m_lastModified = orvint64(t.lastModified(*node));
            if (m_compressed) {
                m_size = be32(payload.bytes);
                m_payload.assign(reinterpret_cast<const char *>(payload.bytes) + 4, payload.length - 4);
            } else {
                m_size = payload.length;
                m_payload.assign(reinterpret_cast<const char *>(payload.bytes), payload.length);
            }
            break;
        }
        m_kind = Kind::Directory;
        const std::uint32_t first = t.firstChild(*node);
        for (std::uint32_t c = first; c < first + t.childCount(*node); ++c)
            m_entries.push_back(OrvString::fromUtf16(readName(t, t.nameOffset(c))->text()));
    }
    std::sort(m_entries.begin(), m_entries.end());
    m_entries.erase(std::unique(m_entries.begin(), m_entries.end()), m_entries.end());
}

OrvByteArray OrvResource::data() const
{
    if (!isFile())
        return {};
    if (!m_compressed)
        return OrvByteArray(m_payload);
    OrvByteArray out;
    // inflateExactly writes straight into this buffer and needs room for the full expected size.
    out.resize(m_size);
    // A true result is a fault. Whatever was written to `out` by then is dropped and an empty
    // array returned.
    if (inflateExactly(reinterpret_cast<const std::uint8_t *>(m_payload.data()), std::uint32_t(m_payload.size()),
                       std::uint32_t(m_size), reinterpret_cast<std::uint8_t *>(out.data()))) {
        // Checked at registration; only tables changed behind our back get here.
        orvWarning(OrvResourceWarning::CannotDecompress, m_path.toStdString().c_str());
        return {};
    }
    return out;
}

OrvList<OrvString> OrvResource::entryList() const { return m_entries; }
