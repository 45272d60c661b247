// OrvHttpFiles: the answers to the plain HTTP requests that reach a WebSocket
// server's port (see OrvHttpSettings for what is served where).
//
// Request paths are resolved without trusting them: the path is
// percent-decoded exactly once, and refused
//   400  when it is not an absolute path of the origin form ("/a/b"), when
//        an escape is malformed, when it decodes to a NUL or other control
//        character, when a segment is "." or "..", or when it has an empty
//        segment (a doubled or encoded slash, which would make an absolute
//        path of the rest);
//   414  when it is longer than maximumPathLength;
//   403  when it leads out of a folder root through a symbolic link;
//   404  when nothing is there, or it is not a regular file.
// A folder path without its trailing slash is redirected (301) to it, so
// that the page's relative links work; with it, the folder's index.html is
// served. Every file goes out with its Content-Type, an ETag and
// "Cache-Control: no-cache" (revalidated on each load, answered 304 when the
// ETag still matches), so an edited page shows on the next reload. A file on
// disk is opened, not read: its body is streamed in chunks by the caller,
// and its ETag comes from its size and modification time. Every answer
// forbids framing by other sites.
//
// Thread safety: a plain function object over settings it does not own;
// respond() may be called from any thread.
#pragma once

#include "transports/websocket/orvhttpsettings.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string_view>

class OrvHttpFiles
{
public:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    // The longest request path accepted, in bytes as sent (the query aside).
    static constexpr std::size_t maximumPathLength = 2048;
    // Where the library keeps its client files and the inspector page.
    static constexpr char clientPrefix[] = ":/orvparlon/";
    static constexpr char inspectorPrefix[] = ":/orvparlon-inspector/";
    static constexpr char typeDeclarationsPath[] = "orvparlon-types.d.ts";

    // An open file on disk whose bytes follow the answer's header, which
    // carries its Content-Length.
    class DiskFile
    {
    public:
        explicit DiskFile(int fd) : m_fd(fd) {}
        DiskFile(DiskFile &&other) noexcept;
        DiskFile &operator=(DiskFile &&other) noexcept;
        ~DiskFile();
        // Up to `size` bytes at `offset`: the count read, 0 at the end, -1 on an error.
        long long read(std::uint64_t offset, char *into, std::size_t size) const;

        std::uint64_t size = 0;
        std::int64_t modified = 0; // nanoseconds since the epoch

    private:
        int m_fd = -1;
    };
    struct Answer
    {
        Response response;
        std::optional<DiskFile> file; // set for a GET of a file on disk
    };

    explicit OrvHttpFiles(const OrvHttpSettings &settings) : m_settings(settings) {}

    // An answer of only a status, e.g. 421 or 503, with the headers every answer carries.
    static Response statusAnswer(unsigned status, unsigned version);

    // The answer to `request`. `hasBody`: the request came with a body,
    // which was not read (GET and HEAD take none). `originAllowed` says
    // whether a page of that Origin may use the host: such pages may also
    // load the client files from another origin (as modules do).
    Answer respond(const Request &request, bool hasBody,
                   const std::function<bool(std::string_view origin)> &originAllowed) const;

    // The Content-Type for a file name, by its extension.
    static std::string_view contentType(std::string_view fileName);

private:
    static void finishHeaders(Response &response);

    const OrvHttpSettings &m_settings;
};
