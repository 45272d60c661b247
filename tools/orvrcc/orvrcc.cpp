// orvrcc: the resource compiler. Turns a description of files into a C++
// source that holds them as resource tables (format version 3, see
// platform/resource/orvresource.h) and registers them when its library loads.
//
//   orvrcc [--name NAME] -o OUTPUT.cpp DESCRIPTION
//
// The description is line based; '#' starts a comment line:
//
//   prefix /orvparlon                      # resource directory of the files below (default /)
//   file orvparlon.js ../client/orvparlon.js
//
// `file <alias> <path>`: the alias (no blanks, may contain '/') is the name
// under the prefix, the path (the rest of the line) is relative to the
// description's directory. NAME (default: the description's base name) names
// the generated orvRegisterResources_NAME() / orvUnregisterResources_NAME().
//
// Runs at build time, so it needs zlib but not orvcore.

#include "platform/resource/orvresource_p.h"
#include "tools/common/commandline.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace OrvResourceFormat;

namespace {

struct Entry
{
    std::u16string name;
    std::uint32_t hash = 0;
    bool isDirectory = true;
    std::vector<std::unique_ptr<Entry>> children; // directories
    fs::path source;                              // files
    std::string where;                            // description line, for messages
};

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "orvrcc: %s\n", message.c_str());
    std::exit(1);
}

std::optional<std::u16string> utf8ToUtf16(std::string_view in)
{
    std::u16string out;
    for (std::size_t i = 0; i < in.size();) {
        const unsigned char lead = static_cast<unsigned char>(in[i]);
        const int extra = lead < 0x80           ? 0
                          : (lead >> 5) == 0x6  ? 1
                          : (lead >> 4) == 0xe  ? 2
                          : (lead >> 3) == 0x1e ? 3
                                                : -1;
        if (extra < 0 || in.size() - i <= std::size_t(extra))
            return std::nullopt;
        char32_t cp = extra == 0 ? lead : lead & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = static_cast<unsigned char>(in[i + std::size_t(k)]);
            if ((c & 0xc0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (c & 0x3f);
        }
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return std::nullopt;
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xd800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xdc00 + ((cp - 0x10000) & 0x3ff)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += std::size_t(extra) + 1;
    }
    return out;
}

std::vector<std::string> splitComponents(const std::string &path, const std::string &where)
{
    std::vector<std::string> parts;
    std::stringstream stream(path);
    for (std::string part; std::getline(stream, part, '/');) {
        if (part.empty())
            continue;
        if (part == "." || part == "..")
            fail(where + ": '.' and '..' are not allowed in resource paths");
        parts.push_back(part);
    }
    return parts;
}

Entry *childNamed(Entry &directory, const std::u16string &name)
{
    for (auto &child : directory.children) {
        if (child->name == name)
            return child.get();
    }
    return nullptr;
}

void addFile(Entry &root, const std::string &resourcePath, const fs::path &source, const std::string &where)
{
    const std::vector<std::string> parts = splitComponents(resourcePath, where);
    if (parts.empty())
        fail(where + ": empty resource name");
    std::string shown;
    for (const std::string &part : parts)
        shown += "/" + part;
    Entry *directory = &root;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::optional<std::u16string> name = utf8ToUtf16(parts[k]);
        if (!name)
            fail(where + ": resource name is not valid UTF-8");
        if (name->size() > 0xffff)
            fail(where + ": resource name too long");
        Entry *existing = childNamed(*directory, *name);
        const bool last = k + 1 == parts.size();
        if (existing && (last || !existing->isDirectory))
            fail(where + ": '" + shown + "' clashes with the entry of " + existing->where);
        if (!existing) {
            auto entry = std::make_unique<Entry>();
            entry->name = *name;
            entry->hash = orvResourceNameHash(*name);
            entry->isDirectory = !last;
            entry->where = where;
            if (last)
                entry->source = source;
            existing = entry.get();
            directory->children.push_back(std::move(entry));
        }
        directory = existing;
    }
}

std::string trim(const std::string &s)
{
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

void readDescription(const fs::path &description, Entry &root)
{
    std::ifstream in(description);
    if (!in)
        fail("cannot open " + description.string());
    const fs::path baseDirectory = description.parent_path();
    std::string prefix = "/";
    int lineNumber = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++lineNumber;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = description.string() + ":" + std::to_string(lineNumber);
        const auto blank = line.find_first_of(" \t");
        const std::string keyword = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : trim(line.substr(blank));
        if (keyword == "prefix") {
            if (rest.empty())
                fail(where + ": prefix needs a resource directory");
            prefix = rest;
        } else if (keyword == "file") {
            const auto split = rest.find_first_of(" \t");
            if (rest.empty() || split == std::string::npos)
                fail(where + ": expected 'file <alias> <path>'");
            const std::string alias = rest.substr(0, split);
            const fs::path path = trim(rest.substr(split));
            addFile(root, prefix + "/" + alias, path.is_absolute() ? path : baseDirectory / path, where);
        } else {
            fail(where + ": unknown keyword '" + keyword + "'");
        }
    }
}

void put16(std::string &out, std::uint16_t v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}
void put32(std::string &out, std::uint32_t v)
{
    put16(out, std::uint16_t(v >> 16));
    put16(out, std::uint16_t(v));
}
void put64(std::string &out, std::uint64_t v)
{
    put32(out, std::uint32_t(v >> 32));
    put32(out, std::uint32_t(v));
}

std::string readFile(const fs::path &path, const std::string &where)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(where + ": cannot read " + path.string());
    std::ostringstream contents;
    contents << in.rdbuf();
    if (contents.str().size() > 0xffffffffu - 8)
        fail(where + ": " + path.string() + " is too large for a resource");
    return contents.str();
}

std::uint64_t modificationTimeMs(const fs::path &path, const std::string &where)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        fail(where + ": cannot stat " + path.string());
    return std::uint64_t(info.st_mtim.tv_sec) * 1000 + std::uint64_t(info.st_mtim.tv_nsec) / 1000000;
}

// Compressed payload (32-bit length + zlib stream), or nothing when
// compression would not make the file smaller.
std::optional<std::string> compress(const std::string &contents)
{
    uLongf size = compressBound(uLong(contents.size()));
    std::string stream(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(stream.data()), &size, reinterpret_cast<const Bytef *>(contents.data()),
                  uLong(contents.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        fail("zlib failed");
    if (size + 4 >= contents.size())
        return std::nullopt;
    std::string payload;
    put32(payload, std::uint32_t(contents.size()));
    payload.append(stream.data(), size);
    return payload;
}

struct Compiled
{
    std::string tree, names, data;
};

// Lays the tree out breadth first, so that every directory's children are
// consecutive and every parent precedes its children.
Compiled compile(Entry &root)
{
    std::vector<Entry *> order{&root};
    std::map<const Entry *, std::uint32_t> firstChild;
    for (std::size_t i = 0; i < order.size(); ++i) {
        Entry *entry = order[i];
        if (!entry->isDirectory)
            continue;
        std::sort(entry->children.begin(), entry->children.end(), [](const auto &a, const auto &b) {
            return a->hash != b->hash ? a->hash < b->hash : a->name < b->name;
        });
        firstChild[entry] = entry->children.empty() ? 0 : std::uint32_t(order.size());
        for (auto &child : entry->children)
            order.push_back(child.get());
    }
    if (order.size() > MaxNodeCount)
        fail("too many resource entries");

    Compiled out;
    std::map<std::u16string, std::uint32_t> nameOffsets;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Entry *entry = order[i];
        if (nameOffsets.count(entry->name))
            continue;
        nameOffsets[entry->name] = std::uint32_t(out.names.size());
        put16(out.names, std::uint16_t(entry->name.size()));
        put32(out.names, entry->hash);
        for (char16_t unit : entry->name)
            put16(out.names, std::uint16_t(unit));
    }

    for (std::size_t i = 0; i < order.size(); ++i) {
        const Entry *entry = order[i];
        put32(out.tree, i == 0 ? 0 : nameOffsets[entry->name]);
        if (entry->isDirectory) {
            put16(out.tree, FlagDirectory);
            put32(out.tree, std::uint32_t(entry->children.size()));
            put32(out.tree, firstChild[entry]);
            put64(out.tree, 0);
            continue;
        }
        const std::string contents = readFile(entry->source, entry->where);
        const std::optional<std::string> compressed = compress(contents);
        const std::string &payload = compressed ? *compressed : contents;
        put16(out.tree, compressed ? FlagCompressed : 0);
        put16(out.tree, AnyTerritory);
        put16(out.tree, CLanguage);
        if (out.data.size() > 0xffffffffu - 4 - payload.size())
            fail("resource payloads exceed 4 GB");
        put32(out.tree, std::uint32_t(out.data.size()));
        put64(out.tree, modificationTimeMs(entry->source, entry->where));
        put32(out.data, std::uint32_t(payload.size()));
        out.data += payload;
    }
    return out;
}

void writeArray(std::ostream &out, const char *name, const std::string &bytes)
{
    out << "const unsigned char " << name << "[] = {";
    if (bytes.empty())
        out << "\n    0 // never read: the table is empty"; // C++ has no empty arrays
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << "0x" << digits[b >> 4] << digits[b & 15] << ',';
    }
    out << "\n};\n\n";
}

// The symbol that keeps a static library's resources linked (see OrvResources.cmake).
constexpr const char *anchorPrefix = "orv_resources_anchor_";

std::string generate(const Compiled &tables, const std::string &name, const std::string &descriptionName)
{
    std::ostringstream out;
    out << "// Generated by orvrcc from " << descriptionName << "; do not edit.\n"
        << "#include \"platform/resource/orvresource.h\"\n\n"
        << "#include <cstdlib>\n\n"
        << "namespace {\n\n";
    writeArray(out, "resourceTree", tables.tree);
    writeArray(out, "resourceNames", tables.names);
    writeArray(out, "resourceData", tables.data);
    out << "bool registerTables()\n{\n"
        << "    return orvRegisterResourceData(" << Version << ", resourceTree, resourceNames, resourceData);\n}\n\n"
        << "bool unregisterTables()\n{\n"
        << "    return orvUnregisterResourceData(" << Version
        << " + orv_resourceFeatureZlib, resourceTree, resourceNames, resourceData);\n}\n\n"
        << "void unregisterAtExit()\n{\n    unregisterTables();\n}\n\n"
        << "// Registers at library load; unregisters when the library unloads or the process exits.\n"
        << "struct ResourceRegistrar\n{\n"
        << "    ResourceRegistrar()\n    {\n"
        << "        registerTables();\n"
        << "        std::atexit(unregisterAtExit);\n"
        << "    }\n} resourceRegistrar;\n\n"
        << "} // namespace\n\n"
        << "// Linked from a static library, this object would be left out for want of a\n"
        << "// reference; orv_add_resources() makes the library's users refer to this.\n"
        << "extern \"C\" const int " << anchorPrefix << name << " = 0;\n\n"
        << "ORV_DECLARE_RESOURCES(" << name << ")\n\n"
        << "bool orvRegisterResources_" << name << "()\n{\n    return registerTables();\n}\n\n"
        << "bool orvUnregisterResources_" << name << "()\n{\n    return unregisterTables();\n}\n";
    return out.str();
}

bool isIdentifier(const std::string &s)
{
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); });
}

std::string identifierFrom(const std::string &s)
{
    std::string out = s;
    for (char &c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0])))
        out.insert(out.begin(), '_');
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    std::string name, output, description;
    const CommandLine line{
        "orvrcc",
        "Compiles the files a resource description lists into a C++ source that registers them\n"
        "when its library or program loads.",
        {
            {"--name", "NAME", "names orvRegisterResources_NAME() (default: the description's base name)",
             readString(name)},
            {"-o", "OUTPUT.cpp", "the source to write", readString(output), true},
        },
        CommandLineOperand{"DESCRIPTION", "the description: 'prefix /dir' and 'file alias path' lines",
                           readString(description)},
    };
    if (const std::optional<int> status = readCommandLine(argc, argv, line))
        return *status;
    if (name.empty())
        name = identifierFrom(fs::path(description).stem().string());
    if (!isIdentifier(name))
        fail("'" + name + "' is not a C++ identifier");

    Entry root;
    readDescription(description, root);
    const std::string source = generate(compile(root), name, fs::path(description).filename().string());

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out)
        fail("cannot write " + output);
    return 0;
}
