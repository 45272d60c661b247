#include "transports/websocket/orvhttpfiles_p.h"

#include "platform/base/orvhex_p.h"
#include "platform/resource/orvresource.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

const char serverName[] = "orvparlon";
const char indexFile[] = "index.html";
const char inspectorSegment[] = "inspector";

struct ContentType
{
    std::string_view extension;
    std::string_view type;
};

// The types a page and its assets need; anything else is served as bytes.
constexpr ContentType contentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".ts", "text/plain; charset=utf-8"},
    {".mts", "text/plain; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".wasm", "application/wasm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".pdf", "application/pdf"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
};
constexpr std::string_view defaultContentType = "application/octet-stream";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `suffix` must already be lower case, as the table's entries are.
// "PAGE.HTML" matches ".html", but a suffix ".HTML" would match nothing.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lowerAscii(tail[i]) != suffix[i])
            return false;
    }
    return true;
}

// A request path taken apart: the decoded segments, and whether it named a
// folder (ended in a slash). `status` is 0 when the path is usable.
struct RequestPath
{
    unsigned status = 0;
    std::vector<std::string> segments;
    // Decides between serving and redirecting: a directory asked for without the slash gets a 301,
    // a file asked for with it a 404.
    bool folder = false;
    std::string raw;   // the path as sent, for redirects
    std::string query; // with its '?', for redirects
};

RequestPath resolvePath(std::string_view target)
{
    RequestPath path;
    const std::size_t queryStart = target.find('?');
    const std::string_view raw = target.substr(0, queryStart);
    if (queryStart != std::string_view::npos)
        path.query = std::string(target.substr(queryStart));
    if (raw.size() > OrvHttpFiles::maximumPathLength) {
        path.status = 414;
        return path;
    }
    if (raw.empty() || raw.front() != '/') {
        path.status = 400; // "*" or an absolute URL: not a path on this host
        return path;
    }
    path.raw = std::string(raw);

    // Decoded once: "%252e" is the file name "%2e", never "." .
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            const int high = i + 2 < raw.size() ? orvHexDigitValue(raw[i + 1]) : -1;
            const int low = high >= 0 ? orvHexDigitValue(raw[i + 2]) : -1;
            if (low < 0) {
                path.status = 400;
                return path;
            }
            c = char(high * 16 + low);
            i += 2;
            // "%2f" inside a name would make two segments of one once decoded.
            if (c == '/' || c == '\\') {
                path.status = 400;
                return path;
            }
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            path.status = 400;
            return path;
        }
        decoded.push_back(c);
    }

    // decoded starts with '/'; every segment between slashes must be a name.
    std::size_t start = 1;
    while (start <= decoded.size()) {
        const std::size_t end = std::min(decoded.find('/', start), decoded.size());
        const std::string_view segment = std::string_view(decoded).substr(start, end - start);
        if (end == decoded.size() && segment.empty()) {
            path.folder = true; // the trailing slash, or "/" itself
            break;
        }
        if (segment.empty() || segment == "." || segment == "..") {
            path.status = 400;
            return path;
        }
        path.segments.emplace_back(segment);
        start = end + 1;
    }
    return path;
}

// A file on disk is told apart by its size and modification time, which
// costs no read.
std::string fileEtag(const OrvHttpFiles::DiskFile &file)
{
    char text[48];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(file.size),
                  static_cast<unsigned long long>(file.modified));
    return text;
}

std::string etagOf(std::string_view body)
{
    // FNV-1a: the ETag only has to change when the content does.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : body) {
        // The cast keeps bytes of 0x80 and above from being sign-extended, which would flip the
        // upper bits of the hash and make the tag depend on the platform's char.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    // Needs 19 characters: two quotes, 16 hex digits and the terminator. The quotes are part of
    // the ETag, so the result can go into the header and be compared as it is.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// If-None-Match holds a list of ETags, possibly weak ones, or "*".
bool etagMatches(std::string_view header, std::string_view etag)
{
    std::size_t start = 0;
    while (start < header.size()) {
        // Splitting at each comma cannot cut a tag made by etagOf, which holds only hex digits
        // between its quotes.
        std::size_t end = header.find(',', start);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view item = header.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        // The weak mark is dropped because If-None-Match compares weakly: W/"x" and "x" count as
        // the same tag.
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == "*" || item == etag)
            return true;
        start = end + 1;
    }
    return false;
}

// Joins the segments from index `from` on, without a slash at either end. The inspector passes 1
// to drop its own prefix: {"inspector", "js", "a.js"} becomes "js/a.js". With nothing left the
// result is empty.
std::string joined(const std::vector<std::string> &segments, std::size_t from)
{
    std::string out;
    for (std::size_t i = from; i < segments.size(); ++i) {
        if (!out.empty())
            out.push_back('/');
        out += segments[i];
    }
    return out;
}

// What a lookup found: a body or an open file on disk, or a status
// without either.
struct Found
{
    unsigned status = 404;
    std::string body;
    std::string name; // for the Content-Type
    std::optional<OrvHttpFiles::DiskFile> file;
};

Found foundFile(std::string body, std::string name) { return {200, std::move(body), std::move(name), {}}; }

// `base` is a resource directory path ending in '/'.
Found lookUpResource(const std::string &base, const RequestPath &path, std::size_t from)
{
    std::string name = base + joined(path.segments, from);
    const OrvResource resource{OrvString::fromUtf8(name)};
    if (resource.isFile() && !path.folder)
        return foundFile(resource.data().toStdString(), name);
    if (resource.isDirectory()) {
        if (!path.folder)
            return {301, {}, {}, {}};
        if (!name.ends_with('/'))
            name.push_back('/');
        const OrvResource index{OrvString::fromUtf8(name + indexFile)};
        if (index.isFile())
            return foundFile(index.data().toStdString(), indexFile);
    }
    return {};
}

// Inside `root` (canonical) or the root itself.
bool isWithin(const fs::path &candidate, const fs::path &root)
{
    // Compares whole path components, not characters: "/srv/www2/a" is not within "/srv/www",
    // though its text starts the same. Both paths must be canonical, since ".." and links are not
    // resolved here.
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *c != *r)
            return r->empty() && std::next(r) == root.end(); // a root of "/x/" ends in an empty part
    }
    return true;
}

// Opened, not read: the body is streamed from the descriptor in chunks, so a
// large file costs neither memory nor a stall. Size and time come from the
// open file itself, so they describe what is sent.
std::optional<OrvHttpFiles::DiskFile> openFile(const fs::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    OrvHttpFiles::DiskFile opened(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    opened.size = std::uint64_t(info.st_size);
    opened.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return opened;
}

Found lookUpFolder(const std::string &folder, const RequestPath &path)
{
    std::error_code ec;
    const fs::path root = fs::canonical(fs::path(folder), ec);
    if (ec)
        return {};
    fs::path candidate = root;
    for (const std::string &segment : path.segments)
        candidate /= segment; // no segment is empty, "." or "..", so none replaces the root
    fs::path real = fs::canonical(candidate, ec);
    if (ec)
        return {};
    if (!isWithin(real, root))
        return {403, {}, {}, {}};
    if (fs::is_directory(real, ec)) {
        if (!path.folder)
            return {301, {}, {}, {}};
        real = fs::canonical(real / indexFile, ec);
        if (ec)
            return {};
        if (!isWithin(real, root))
            return {403, {}, {}, {}};
    } else if (path.folder) {
        return {}; // "file.html/" names no folder
    }
    // Only regular files: reading a FIFO or a device would block or never end.
    if (!fs::is_regular_file(real, ec))
        return {};
    std::optional<OrvHttpFiles::DiskFile> file = openFile(real);
    if (!file)
        return {403, {}, {}, {}};
    Found found{200, {}, real.filename().string(), {}};
    found.file = std::move(file);
    return found;
}

OrvHttpFiles::Response statusResponse(unsigned status, unsigned version)
{
    OrvHttpFiles::Response response{http::int_to_status(status), version};
    response.set(http::field::server, serverName);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::to_string(status) + " " + std::string(http::obsolete_reason(http::int_to_status(status)))
                      + "\n";
    return response;
}

} // namespace

std::string_view OrvHttpFiles::contentType(std::string_view fileName)
{
    // The dot in each extension keeps entries apart: "x.mjs" does not end in ".js", so the order
    // of the table does not matter here.
    for (const ContentType &entry : contentTypes) {
        if (endsWithIgnoringCase(fileName, entry.extension))
            return entry.type;
    }
    return defaultContentType;
}

OrvHttpFiles::Response OrvHttpFiles::statusAnswer(unsigned status, unsigned version)
{
    Response response = statusResponse(status, version);
    finishHeaders(response);
    response.prepare_payload();
    return response;
}

void OrvHttpFiles::finishHeaders(Response &response)
{
    // No other site may frame a page of the host (and drive it by clicks).
    response.set("X-Frame-Options", "SAMEORIGIN");
    response.set("Content-Security-Policy", "frame-ancestors 'self'");
}

OrvHttpFiles::Answer OrvHttpFiles::respond(const Request &request, bool hasBody,
                                           const std::function<bool(std::string_view)> &originAllowed) const
{
    const unsigned version = request.version();
    const bool head = request.method() == http::verb::head;
    std::optional<DiskFile> file;
    Response response = [&]() -> Response {
        if (request.method() != http::verb::get && !head) {
            Response refused = statusResponse(405, version);
            refused.set(http::field::allow, "GET, HEAD");
            return refused;
        }
        if (hasBody)
            return statusResponse(400, version);
        const auto target = request.target();
        const RequestPath path = resolvePath(std::string_view(target.data(), target.size()));
        if (path.status != 0)
            return statusResponse(path.status, version);

        Found found;
        bool clientFile = false;
        if (path.segments.size() == 1 && !path.folder) {
            const std::string &name = path.segments[0];
            if (name == typeDeclarationsPath && m_settings.typeDeclarations) {
                found = foundFile(m_settings.typeDeclarations().toStdString(), name);
                clientFile = true;
            } else if (const OrvResource file{OrvString::fromUtf8(clientPrefix + name)}; file.isFile()) {
                found = foundFile(file.data().toStdString(), name);
                clientFile = true;
            }
        }
        const bool inspector = m_settings.inspectorEnabled && !path.segments.empty()
                               && path.segments[0] == inspectorSegment;
        if (inspector && !clientFile) {
            found = lookUpResource(inspectorPrefix, path, 1);
        } else if (!clientFile && !m_settings.documentRoot.isEmpty()) {
            const std::string root = m_settings.documentRoot.toStdString();
            if (root.starts_with(':')) {
                std::string base = root;
                if (!base.ends_with('/'))
                    base.push_back('/');
                found = lookUpResource(base, path, 0);
            } else {
                found = lookUpFolder(root, path);
            }
        }

        if (found.status == 301) {
            Response moved = statusResponse(301, version);
            moved.set(http::field::location, path.raw + "/" + path.query);
            return moved;
        }
        if (found.status != 200)
            return statusResponse(found.status, version);

        const std::string etag = found.file ? fileEtag(*found.file) : etagOf(found.body);
        Response ok{http::status::ok, version};
        ok.set(http::field::server, serverName);
        const std::string_view type = contentType(found.name);
        ok.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
        ok.set(http::field::etag, etag);
        ok.set(http::field::cache_control, "no-cache");
        ok.set("X-Content-Type-Options", "nosniff");
        if (clientFile) {
            // A page of an accepted origin may load the client as a module from here.
            const auto origin = request.find(http::field::origin);
            if (origin != request.end()
                && originAllowed(std::string_view(origin->value().data(), origin->value().size())))
                ok.set(http::field::access_control_allow_origin, origin->value());
            ok.set(http::field::vary, "Origin");
        }
        const auto ifNoneMatch = request.find(http::field::if_none_match);
        if (ifNoneMatch != request.end()
            && etagMatches(std::string_view(ifNoneMatch->value().data(), ifNoneMatch->value().size()), etag)) {
            ok.result(http::status::not_modified);
            return ok; // no body, and no Content-Length of one
        }
        if (found.file) {
            ok.content_length(found.file->size);
            if (!head)
                file = std::move(found.file);
            return ok;
        }
        ok.body() = std::move(found.body);
        return ok;
    }();

    finishHeaders(response);
    response.keep_alive(request.keep_alive() && !hasBody);
    const bool sized = response.has_content_length(); // a file's, set above
    if (response.result() != http::status::not_modified && !sized)
        response.prepare_payload();
    if (head)
        response.body().clear(); // Content-Length stays that of the GET
    return {std::move(response), std::move(file)};
}

OrvHttpFiles::DiskFile::DiskFile(DiskFile &&other) noexcept
    : size(other.size), modified(other.modified), m_fd(std::exchange(other.m_fd, -1))
{
}

OrvHttpFiles::DiskFile &OrvHttpFiles::DiskFile::operator=(DiskFile &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        size = other.size;
        modified = other.modified;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OrvHttpFiles::DiskFile::~DiskFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

long long OrvHttpFiles::DiskFile::read(std::uint64_t offset, char *into, std::size_t size) const
{
    for (;;) {
        const ssize_t n = ::pread(m_fd, into, size, off_t(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}
