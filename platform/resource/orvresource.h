/// \file
/// Compiled-in resources: byte tables registered at library load, read back
/// under paths of the form ":/dir/file".
///
/// A library carries its resources as three tables produced at build time by
/// tools/orvrcc (CMake: orv_add_resources(<target> <description>)): the tree,
/// the names and the payloads, all integers big-endian, format version 3:
///
///   names   one entry per distinct name: 16-bit length in UTF-16 units,
///           32-bit name hash, the name in UTF-16BE; referred to by byte offset.
///   tree    nodes of 22 bytes, referred to by index, node 0 the root directory:
///           32-bit name offset, 16-bit flags (1 compressed, 2 directory), then
///           for a directory 32-bit child count + 32-bit first child index
///           (children consecutive, sorted by name hash), for a file 16-bit
///           territory + 16-bit language + 32-bit payload offset; then 64-bit
///           last modified, ms since the epoch.
///   data    per file: 32-bit length L, then L bytes; for a compressed file a
///           32-bit uncompressed length followed by a zlib (RFC 1950) stream.
///
/// The name hash, over UTF-16 code units, is
///   h = (h << 4) + c;  h ^= (h & 0xf0000000) >> 23;  h &= 0x0fffffff;
/// (orvResourceNameHash in orvresource_p.h, compiled into orvrcc as well).
///
/// Several sets of tables may be registered at once. A file path resolves in
/// the newest registration that has it, so a later registration overlays an
/// earlier one; a directory lists the union of its entries in every
/// registration where it is a directory. Among siblings of the same name (locale
/// variants) the first wins: locales are not chosen between.
///
/// Registration checks the tables before taking them (bounds, cycles, name
/// hashes, sort order, every zlib stream and its stated length) and refuses bad
/// ones with a warning. Only the form with sizes can check every bound; the
/// pointer-only form, called by generated code, trusts the compiler's output as
/// far as sizes go: it reads the tree node by node, never further than the
/// child counts read so far allow (so parents must precede their children, as
/// orvrcc lays them out), and trusts name and payload offsets and lengths.
/// Checking decompresses every compressed file once, at registration.
///
/// Thread safety: every function here may be called from any thread; the
/// registry is guarded by a mutex. An OrvResource is a snapshot that copies
/// what it needs, so it stays valid after its tables are unregistered; one
/// object is used by one thread at a time, distinct objects freely.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

#include <cstddef>

/// Feature byte added to the format version by callers whose tables use zlib:
/// generated code unregisters with version 3 + orv_resourceFeatureZlib. Its
/// value is 0x40, above the bits of the format number (which are masked by
/// 0x3f), so 3 + 0x40 still reads as format 3. Registration and
/// unregistration accept version 3 with or without it.
extern const unsigned char orv_resourceFeatureZlib;

/// Registers the tables, which must outlive the registration (they are not
/// copied). Returns false, with a warning, for an unsupported version or
/// tables that fail the checks above.
bool orvRegisterResourceData(int version, const unsigned char *tree, const unsigned char *names,
                             const unsigned char *data);
/// The same with the table sizes in bytes, which makes every check exact.
bool orvRegisterResourceData(int version, const unsigned char *tree, std::size_t treeSize, const unsigned char *names,
                             std::size_t namesSize, const unsigned char *data, std::size_t dataSize);

/// Removes the newest registration of exactly these tables (the same
/// pointers); false, with a warning, when there is none.
bool orvUnregisterResourceData(int version, const unsigned char *tree, const unsigned char *names,
                               const unsigned char *data);

/// Declares the functions that orvrcc generates for a resource named `name`
/// (the description file's base name), for code that wants to unregister and
/// register its resources again by hand.
#define ORV_DECLARE_RESOURCES(name)                                                                                    \
    bool orvRegisterResources_##name();                                                                                \
    bool orvUnregisterResources_##name();

/// A resource file or directory, looked up once at construction.
///
///   OrvResource script(":/orvparlon/orvparlon.js");
///   if (script.isFile()) use(script.data());
///
/// Paths start with ':'; empty and "." components are skipped, ".." goes up.
class OrvResource
{
public:
    OrvResource() = default;
    /// The resource at `path` (":/prefix/name"); not valid when there is none.
    explicit OrvResource(const OrvString &path);

    /// The path, and what is there.
    ///@{
    const OrvString &path() const { return m_path; }
    bool isValid() const { return m_kind != Kind::None; }
    bool isFile() const { return m_kind == Kind::File; }
    bool isDirectory() const { return m_kind == Kind::Directory; }
    bool isCompressed() const { return m_compressed; }
    ///@}

    /// Uncompressed size of a file; 0 otherwise.
    orvsizetype size() const { return m_size; }
    /// Milliseconds since the epoch as recorded at build time; 0 for directories.
    orvint64 lastModified() const { return m_lastModified; }

    /// The file's contents, decompressed (on each call); empty otherwise.
    OrvByteArray data() const;
    /// A directory's entry names, sorted and without duplicates; empty otherwise.
    OrvList<OrvString> entryList() const;

private:
    enum class Kind { None, File, Directory };

    OrvString m_path;
    Kind m_kind = Kind::None;
    bool m_compressed = false;
    orvsizetype m_size = 0;
    orvint64 m_lastModified = 0;
    std::string m_payload; // as stored: raw, or the zlib stream of a compressed file
    OrvList<OrvString> m_entries;
};
