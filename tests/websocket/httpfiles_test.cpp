// Plain HTTP on the WebSocket port, against the real server over loopback:
// the client files, pages from a folder and from resources, the refusals of
// unsafe paths, methods, keep-alive and limits, and the origin rules that let
// a page served here (or allow-listed) open its WebSocket.
#include "tests/support/logcapture.h"
#include "tests/websocket/websockettestclient.h"

#include "transports/websocket/orvhttpfiles_p.h"
#include "transports/websocket/orvwebsockethosts_p.h"
#include "transports/websocket/orvwebsocketorigin.h"
#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"

#include "platform/resource/orvresource.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

// The server under test and its clients share this one loop on the test thread, so neither side
// moves until a test runs it with orvProcessEventsUntil. A blocking wait for the server here would
// hang.
boost::asio::io_context &loop() { return OrvThread::currentThread()->ioContext(); }

// What a test keeps of one parsed answer. A header that is absent reads as an empty string, and
// when no answer could be parsed `received` stays false and `status` stays 0, so a status check
// fails by itself.
struct Reply
{
    bool received = false;
    unsigned status = 0;
    std::string body;
    std::string contentType;
    std::string contentLength;
    std::string etag;
    std::string cacheControl;
    std::string location;
    std::string allow;
    std::string allowOrigin;
    std::string frameOptions;
    std::string securityPolicy;
    std::string webSocketAccept;
    std::string webSocketVersion;
    bool keepAlive = false;
};

// One HTTP connection that sends requests as raw bytes (so that a test can
// send exactly the hostile path it means) and parses each answer, driving
// the test thread's loop until the answer is there or the connection ends.
class HttpConnection
{
public:
    // Connects to the server on loopback and runs the loop until the attempt has ended. A refused
    // attempt ends the wait too; it sets m_failed, and each later send() then gives back an empty
    // Reply at once.
    explicit HttpConnection(std::uint16_t port) : m_socket(loop())
    {
        bool done = false;
        m_socket.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                               [this, &done](boost::system::error_code ec) {
                                   m_failed = bool(ec);
                                   done = true;
                               });
        EXPECT_TRUE(orvProcessEventsUntil([&] { return done; })) << "no connection to the server";
    }

    // Starts the write and the read together and waits for both, since the server may answer from
    // the header before the whole request is written. Pass `head` for a HEAD request, whose answer
    // announces a length but carries no body.
    Reply send(const std::string &raw, bool head = false)
    {
        Reply reply;
        if (m_failed)
            return reply;
        bool written = false;
        // The buffer refers to the caller's string without copying it, so this function must not
        // return before the write has finished. That is why the wait below asks for `written` as
        // well as `done`.
        boost::asio::async_write(m_socket, boost::asio::buffer(raw),
                                 [&](boost::system::error_code, std::size_t) { written = true; });
        auto parser = std::make_shared<http::response_parser<http::string_body>>();
        // Without this the parser would take the Content-Length of a HEAD answer at its word and
        // wait for body bytes that do not come.
        parser->skip(head);
        // 64 MiB, above Beast's default limit for a response body, so that the files fetched whole
        // here are not cut off by the client.
        parser->body_limit(64 << 20);
        bool done = false;
        // async_read keeps a reference to the parser, not a copy, so the handler holds the shared
        // pointer to keep it alive until the read completes.
        http::async_read(m_socket, m_buffer, *parser, [&, parser](boost::system::error_code ec, std::size_t) {
            if (!ec) {
                const auto &response = parser->get();
                reply.received = true;
                reply.status = response.result_int();
                reply.body = response.body();
                auto field = [&](http::field name) { return std::string(response[name]); };
                reply.contentType = field(http::field::content_type);
                reply.contentLength = field(http::field::content_length);
                reply.etag = field(http::field::etag);
                reply.cacheControl = field(http::field::cache_control);
                reply.location = field(http::field::location);
                reply.allow = field(http::field::allow);
                reply.allowOrigin = field(http::field::access_control_allow_origin);
                reply.frameOptions = std::string(response["X-Frame-Options"]);
                reply.securityPolicy = std::string(response["Content-Security-Policy"]);
                reply.webSocketAccept = field(http::field::sec_websocket_accept);
                reply.webSocketVersion = field(http::field::sec_websocket_version);
                reply.keepAlive = response.keep_alive();
            } else {
                // An error here covers both a connection that ended without an answer and an
                // answer that could not be parsed. The reply keeps its defaults, and the
                // connection is not used for further sends.
                m_failed = true;
            }
            done = true;
        });
        EXPECT_TRUE(orvProcessEventsUntil([&] { return done && written; })) << "no answer to " << raw;
        return reply;
    }

    // Sends `raw` and reads up to `bytes` of what comes back, without parsing.
    std::string sendAndRead(const std::string &raw, std::size_t bytes)
    {
        // This write blocks while the server waits on the same thread, so it suits short requests
        // that fit in the socket buffers. The answer is then read through the loop, where the
        // server gets its turn.
        boost::asio::write(m_socket, boost::asio::buffer(raw));
        std::string got(bytes, '\0');
        bool done = false;
        boost::asio::async_read(m_socket, boost::asio::buffer(got), [&](boost::system::error_code, std::size_t n) {
            // If the connection ends early, fewer than `bytes` arrive, and the string is cut to
            // what was received so that no padding zeros are compared.
            got.resize(n);
            done = true;
        });
        EXPECT_TRUE(orvProcessEventsUntil([&] { return done; })) << "no answer to " << raw;
        return got;
    }

    // For a test that must read the raw stream itself, for instance to count a body too large to
    // keep.
    tcp::socket &socket() { return m_socket; }

    // Whether the server ends the connection (a read gives end of stream).
    bool closedByServer()
    {
        // Looks at the socket alone and not at m_buffer, so call it after the last answer has been
        // read. Any read error counts as the end, a reset as well as an orderly close, while a
        // stray byte counts as still open.
        bool done = false;
        bool ended = false;
        m_socket.async_read_some(boost::asio::buffer(m_scratch), [&](boost::system::error_code ec, std::size_t) {
            ended = bool(ec);
            done = true;
        });
        // The handler refers to the locals of this function. When nothing happens in time, the
        // read is cancelled and the loop is run again so that the handler has fired before they go
        // out of scope.
        if (!orvProcessEventsUntil([&] { return done; })) {
            m_socket.cancel();
            orvProcessEventsUntil([&] { return done; });
            return false;
        }
        return ended;
    }

private:
    tcp::socket m_socket;
    // Kept between sends: bytes read past the end of one answer belong to the next one and would
    // be lost with a buffer local to send().
    boost::beast::flat_buffer m_buffer;
    char m_scratch[256];
    // Set by a failed connect or a failed read and not cleared again, so one broken exchange makes
    // the rest of the connection report empty replies.
    bool m_failed = false;
};

// Builds a GET whose target goes out exactly as written, with no escaping. Each line in
// `extraHeaders` must bring its own CRLF, because the last CRLF added here is the blank line that
// ends the header; text appended to the result is therefore body.
std::string get(const std::string &target, const std::string &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// Expected bodies are read from the same built-in resources the server uses, so editing a page or
// script does not call for a change in these tests.
std::string resourceText(const char *path) { return OrvResource(OrvString(path)).data().toStdString(); }

void writeFile(const fs::path &path, const std::string &text)
{
    // Makes any missing parent folders and accepts those that exist, so files can be written in
    // any order.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete on disk when the function returns. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
}

// A document root on disk with a page, an asset, a sub-folder, and beside
// it a secret that only symbolic links inside the root point at.
class TempSite
{
public:
    TempSite()
    {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal. Each site gets a folder of its own, and tests running side
        // by side do not meet.
        char pattern[] = "/tmp/orvhttpXXXXXX";
        const char *made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        // A path cannot be built from a null pointer, so a failed mkdtemp falls back to a fixed
        // name.
        base = made ? fs::path(made) : fs::path("/nonexistent");
        root = base / "site";
        writeFile(root / "index.html", "<!doctype html><title>folder page</title>");
        writeFile(root / "app.js", "console.log('asset');");
        writeFile(root / "docs" / "index.html", "<p>docs</p>");
        writeFile(root / "empty" / "keep.txt", "no index here");
        // The percent signs are part of the file's name. A request reaches it as /%252e%252e,
        // where one decoding turns %25 into %; decoding twice would make it a parent folder
        // instead.
        writeFile(root / "%2e%2e", "a file literally named %2e%2e");
        writeFile(base / "secret.txt", "outside the root");
        // Three links for three outcomes: one to a file outside the root, one to the folder that
        // holds the root, and one to a file inside. The first two must be refused and the last one
        // served, so a rule against links as such would not pass.
        fs::create_symlink(base / "secret.txt", root / "secret-link.txt");
        fs::create_directory_symlink(base, root / "up");
        fs::create_symlink(root / "app.js", root / "inner-link.js");
    }
    ~TempSite()
    {
        // With an error code the removal does not throw, which a destructor must not do.
        // remove_all deletes the links themselves and does not follow them.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path base;
    fs::path root;
};

// Owns one server at a time, together with the sessions it hands out. A test that needs other
// settings resets the server and calls startServer() again, which also replaces `port`, so a port
// kept from before must not be used.
class HttpFilesTest : public ::testing::Test
{
protected:
    void startServer(OrvWebSocketSettings settings = {})
    {
        // Settings are taken by value, so a test can go on using its own copy. Anything they
        // capture by reference must outlive the server.
        server = std::make_unique<OrvWebSocketServer>(loop(), std::move(settings));
        // Sessions are kept here and started without callbacks, which is enough for tests that
        // just count them. A plain file request adds none, so the size of the list tells how many
        // upgrades were accepted.
        server->setSessionHandler([this](std::shared_ptr<OrvWebSocketSession> session) {
            sessions.push_back(session);
            session->start({});
        });
        // A fatal assertion inside a helper leaves the helper and not the calling test, so `port`
        // keeps its earlier value when listening fails.
        ASSERT_TRUE(server->listen());
        port = server->serverPort();
    }

    // Uses a fresh connection for each request, so the outcome of one cannot depend on the one
    // before. Tests about keep-alive or closing hold an HttpConnection of their own.
    Reply fetch(const std::string &raw, bool head = false)
    {
        HttpConnection connection(port);
        return connection.send(raw, head);
    }

    void TearDown() override
    {
        // The server goes first because its session handler appends to `sessions`; no new one may
        // arrive while the list is walked and cleared.
        server.reset();
        for (const auto &session : sessions)
            session->abort();
        sessions.clear();
    }

    // Declared first, so it is built before the server and destroyed after it, and messages logged
    // while the server is set up or torn down fall within its life.
    LogCapture log;
    std::unique_ptr<OrvWebSocketServer> server;
    std::vector<std::shared_ptr<OrvWebSocketSession>> sessions;
    std::uint16_t port = 0;
};

TEST_F(HttpFilesTest, ClientScriptIsTheResourceByteForByteWithTypeEtagAndNoCache)
{
    startServer();
    const std::string script = resourceText(":/orvparlon/orvparlon.js");
    // With an empty resource the body comparison below would hold for an empty answer too and
    // prove nothing.
    ASSERT_FALSE(script.empty());

    const Reply reply = fetch(get("/orvparlon.js"));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, script);
    EXPECT_EQ(reply.contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(reply.cacheControl, "no-cache");
    // Two quotes and at least one character between them. The check must be fatal because front()
    // and back() are not defined on an empty string.
    ASSERT_GE(reply.etag.size(), 3u);
    EXPECT_EQ(reply.etag.front(), '"');
    EXPECT_EQ(reply.etag.back(), '"');

    // Every file the library carries under its prefix is served by name.
    for (const OrvString &name : OrvResource(OrvString(":/orvparlon")).entryList()) {
        SCOPED_TRACE(name.toStdString());
        const std::string path = ":/orvparlon/" + name.toStdString();
        if (!OrvResource(OrvString::fromUtf8(path)).isFile())
            continue;
        const Reply file = fetch(get("/" + name.toStdString()));
        EXPECT_EQ(file.status, 200u);
        EXPECT_EQ(file.body, resourceText(path.c_str()));
    }

    // The same ETag revalidates to 304 without a body; a stale one gets the script.
    const Reply revalidated = fetch(get("/orvparlon.js", "If-None-Match: " + reply.etag + "\r\n"));
    EXPECT_EQ(revalidated.status, 304u);
    EXPECT_TRUE(revalidated.body.empty());
    EXPECT_EQ(revalidated.etag, reply.etag);
    // A tag that does not match the script's must bring the full answer; a server that took the
    // mere presence of If-None-Match for a match would give 304 here.
    const Reply stale = fetch(get("/orvparlon.js", "If-None-Match: \"0000\"\r\n"));
    EXPECT_EQ(stale.status, 200u);
    EXPECT_EQ(stale.body, script);
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HttpFilesTest, TypeDeclarationsComeFromTheHostsCallableOrAreNotThere)
{
    startServer();
    // The default settings hold no callable, and the path is then an ordinary missing file, not an
    // empty one.
    EXPECT_EQ(fetch(get("/orvparlon-types.d.ts")).status, 404u);
    server.reset();

    OrvWebSocketSettings settings;
    int calls = 0;
    // The counter is captured by reference, so the copy of the callable held by the server still
    // counts in this test. One request must make exactly one call, which also shows that starting
    // the server makes none.
    settings.http.typeDeclarations = [&calls] {
        ++calls;
        return OrvByteArray("declare const counter: { count: number };\n");
    };
    startServer(settings);
    const Reply reply = fetch(get("/orvparlon-types.d.ts"));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "declare const counter: { count: number };\n");
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpFilesTest, PagesAndAssetsFromAFolderAndFromAResourceRoot)
{
    TempSite site;
    struct Root
    {
        const char *label;
        std::string documentRoot;
    };
    // The same checks run over a folder on disk and over a resource prefix, given here with its
    // trailing slash. The leading ':' is what tells the two apart further down.
    const Root roots[] = {{"folder", site.root.string()}, {"resource prefix", ":/testpages/"}};
    for (const Root &root : roots) {
        SCOPED_TRACE(root.label);
        OrvWebSocketSettings settings;
        settings.http.documentRoot = OrvString::fromUtf8(root.documentRoot);
        startServer(settings);
        const bool folder = root.documentRoot.front() != ':';

        struct Case
        {
            std::string target;
            unsigned status;
            std::string body;        // empty: not compared
            std::string contentType; // empty: not compared
            // Compared in every row, unlike the body and the type, so an answer that is not a
            // redirect must carry no Location.
            std::string location = {};
        };
        // A folder without its slash is redirected with the query kept, so /docs?x=1 goes to
        // /docs/?x=1 and relative links in the page resolve under /docs/. A folder without an
        // index gives 404 and no listing, and a file with a slash after it is not found.
        const std::vector<Case> cases =
            folder ? std::vector<Case>{
                         {"/", 200, "<!doctype html><title>folder page</title>", "text/html; charset=utf-8"},
                         {"/index.html", 200, "<!doctype html><title>folder page</title>", "text/html; charset=utf-8"},
                         {"/app.js", 200, "console.log('asset');", "text/javascript; charset=utf-8"},
                         {"/app.js?v=2", 200, "console.log('asset');", ""},
                         {"/inner-link.js", 200, "console.log('asset');", ""},
                         {"/docs/", 200, "<p>docs</p>", "text/html; charset=utf-8"},
                         {"/docs", 301, "", "", "/docs/"},
                         {"/docs?x=1", 301, "", "", "/docs/?x=1"},
                         {"/empty/", 404, "", ""},
                         {"/empty/keep.txt", 200, "no index here", "text/plain; charset=utf-8"},
                         {"/app.js/", 404, "", ""},
                         {"/missing.html", 404, "", ""},
                     }
                   : std::vector<Case>{
                         {"/", 200, resourceText(":/testpages/index.html"), "text/html; charset=utf-8"},
                         {"/style.css", 200, resourceText(":/testpages/style.css"), "text/css; charset=utf-8"},
                         {"/sub/", 200, resourceText(":/testpages/sub/index.html"), "text/html; charset=utf-8"},
                         {"/sub", 301, "", "", "/sub/"},
                         {"/style.css/", 404, "", ""},
                         {"/missing.html", 404, "", ""},
                     };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.target);
            const Reply reply = fetch(get(c.target));
            EXPECT_EQ(reply.status, c.status);
            if (!c.body.empty()) {
                EXPECT_EQ(reply.body, c.body);
            }
            if (!c.contentType.empty()) {
                EXPECT_EQ(reply.contentType, c.contentType);
            }
            if (c.status == 200) {
                EXPECT_EQ(reply.cacheControl, "no-cache");
                EXPECT_FALSE(reply.etag.empty());
            }
            EXPECT_EQ(reply.location, c.location);
        }
        // The client script is there whatever the root.
        EXPECT_EQ(fetch(get("/orvparlon.js")).body, resourceText(":/orvparlon/orvparlon.js"));
        // The server is stopped before the next root is tried; `site` lives outside the loop, so
        // the folder outlasts the server that reads it.
        server.reset();
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HttpFilesTest, UnsafePathsAreRefusedWithTheirStatusAndNothingOutsideTheRootIsRead)
{
    TempSite site;
    OrvWebSocketSettings settings;
    settings.http.documentRoot = OrvString::fromUtf8(site.root.string());
    startServer(settings);
    const std::string secret = "outside the root";
    // Taken from the class itself, so the two boundary rows follow if the limit is changed.
    const std::size_t limit = OrvHttpFiles::maximumPathLength;

    struct Case
    {
        const char *label;
        std::string target;
        unsigned status;
    };
    // 400 is for paths refused by their text, 403 for those whose text is fine but whose links
    // lead outside, and 404 for a well-formed name that does not exist. For the limit, a slash and
    // limit - 1 letters make exactly `limit` bytes and get as far as 404; one letter more gives
    // 414.
    const Case cases[] = {
        {"dot-dot segment", "/../secret.txt", 400},
        {"dot-dot deeper", "/docs/../../secret.txt", 400},
        {"dot segment", "/./index.html", 400},
        {"encoded dot-dot", "/%2e%2e/secret.txt", 400},
        {"encoded dot-dot, upper case", "/%2E%2E/secret.txt", 400},
        {"encoded slash after dot-dot", "/..%2fsecret.txt", 400},
        {"double encoding is decoded once: a name, not found", "/%252e%252e/secret.txt", 404},
        {"double encoding names a file literally", "/%252e%252e", 200},
        {"absolute path by a doubled slash", "//etc/passwd", 400},
        {"absolute path by an encoded slash", "/%2fetc/passwd", 400},
        {"absolute URL form", "http://127.0.0.1/secret.txt", 400},
        {"no leading slash", "secret.txt", 400},
        {"symbolic link to a file outside", "/secret-link.txt", 403},
        {"symbolic link to a folder outside", "/up/secret.txt", 403},
        {"encoded NUL", "/index.html%00.js", 400},
        {"encoded control character", "/index%0a.html", 400},
        {"malformed escape", "/index%zz.html", 400},
        {"truncated escape", "/index.html%2", 400},
        {"path just at the length limit", "/" + std::string(limit - 1, 'a'), 404},
        {"path one byte over the length limit", "/" + std::string(limit, 'a'), 414},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Reply reply = fetch(get(c.target));
        EXPECT_EQ(reply.status, c.status);
        // Checked in each row whatever the status, so a refusal whose body still held the file's
        // text would fail as well.
        EXPECT_EQ(reply.body.find(secret), std::string::npos);
    }
    // Bad paths are ordinary traffic and must not log warnings, or any client could fill the log.
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HttpFilesTest, HeadMethodsNotFoundAndBodies)
{
    startServer();
    const std::string script = resourceText(":/orvparlon/orvparlon.js");

    const Reply head = fetch("HEAD /orvparlon.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
    EXPECT_EQ(head.status, 200u);
    EXPECT_TRUE(head.body.empty());
    // HEAD must announce the length that GET would send, though it sends no body.
    EXPECT_EQ(head.contentLength, std::to_string(script.size()));
    EXPECT_EQ(head.contentType, "text/javascript; charset=utf-8");
    EXPECT_FALSE(head.etag.empty());

    const Reply missing = fetch(get("/nothing-here.html"));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.contentType, "text/plain; charset=utf-8");

    // OPTIONS is among the refused methods, so a cross-origin preflight gets no approval. The
    // Allow header has to come with each 405.
    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        SCOPED_TRACE(method);
        const Reply refused = fetch(std::string(method) + " /orvparlon.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(refused.status, 405u);
        EXPECT_EQ(refused.allow, "GET, HEAD");
    }
    // A request with a body is answered from its header, and the connection ends.
    {
        HttpConnection connection(port);
        // The five bytes of body are not read by the server. If the connection stayed open they
        // would be taken for the start of the next request, hence the close after the answer.
        const Reply refused = connection.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
        EXPECT_EQ(refused.status, 405u);
        EXPECT_FALSE(refused.keepAlive);
        EXPECT_TRUE(connection.closedByServer());
    }
    {
        HttpConnection connection(port);
        // get() already ends with the blank line, so "abc" is the announced body. Here the method
        // is allowed and the body is what is wrong, so the status is 400 and not 405.
        const Reply refused = connection.send(get("/orvparlon.js", "Content-Length: 3\r\n") + "abc");
        EXPECT_EQ(refused.status, 400u);
        EXPECT_TRUE(connection.closedByServer());
    }
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HttpFilesTest, KeepAliveServesSeveralRequestsAndThenStillUpgrades)
{
    startServer();
    // All requests up to the one with Connection: close go over this single connection, so an
    // answer that was framed wrongly would spoil the one after it.
    HttpConnection connection(port);
    const std::string script = resourceText(":/orvparlon/orvparlon.js");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Reply reply = connection.send(get("/orvparlon.js"));
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, script);
        EXPECT_TRUE(reply.keepAlive);
    }
    // An error status alone must not end the connection; a page with one missing image would
    // otherwise have to reconnect.
    const Reply missing = connection.send(get("/missing"));
    EXPECT_EQ(missing.status, 404u);
    EXPECT_TRUE(missing.keepAlive);
    // Connection: close is honoured.
    const Reply last = connection.send(get("/orvparlon.js", "Connection: close\r\n"));
    EXPECT_EQ(last.status, 200u);
    EXPECT_FALSE(last.keepAlive);
    EXPECT_TRUE(connection.closedByServer());

    // HTTP/1.0 without keep-alive: one answer, then the end.
    HttpConnection old(port);
    // HTTP/1.0 does not require a Host header, so its absence is accepted here, while the same
    // omission in an HTTP/1.1 request gives 400.
    const Reply once = old.send("GET /orvparlon.js HTTP/1.0\r\n\r\n");
    EXPECT_EQ(once.status, 200u);
    EXPECT_TRUE(old.closedByServer());

    // Serving files leaves upgrades as they were.
    WebSocketTestClient client(loop());
    client.connect(port);
    // The count of one shows that the file requests before it did not create sessions.
    EXPECT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && sessions.size() == 1; }));
}

TEST_F(HttpFilesTest, OversizedRequestHeaderEndsTheConnectionAsForUpgrades)
{
    startServer();
    // The same limit as an upgrade request's: 8 KiB of header.
    HttpConnection within(port);
    // 4000 bytes of padding plus the request stay under 8192; the 9000 below go over on their own.
    EXPECT_EQ(within.send(get("/orvparlon.js", "X-Padding: " + std::string(4000, 'p') + "\r\n")).status, 200u);

    HttpConnection over(port);
    const Reply reply = over.send(get("/orvparlon.js", "X-Padding: " + std::string(9000, 'p') + "\r\n"));
    // The connection ends without any HTTP answer, so the test asks for a missing reply and not
    // for an error status.
    EXPECT_FALSE(reply.received);
    EXPECT_TRUE(log.warnings().empty());
}

TEST_F(HttpFilesTest, InspectorIsServedOnlyWhenEnabled)
{
    startServer();
    EXPECT_EQ(fetch(get("/inspector/")).status, 404u);
    server.reset();

    TempSite site;
    OrvWebSocketSettings settings;
    // A document root is set as well, to show that the inspector's path and the host's pages do
    // not hide each other.
    settings.http.inspectorEnabled = true;
    settings.http.documentRoot = OrvString::fromUtf8(site.root.string());
    startServer(settings);
    const Reply page = fetch(get("/inspector/"));
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(page.body, resourceText(":/orvparlon-inspector/index.html"));
    // The page refers to the client script by its absolute path, which this server answers, so the
    // inspector needs no copy of its own.
    EXPECT_NE(page.body.find("/orvparlon.js"), std::string::npos);
    const Reply redirect = fetch(get("/inspector"));
    EXPECT_EQ(redirect.status, 301u);
    EXPECT_EQ(redirect.location, "/inspector/");
    EXPECT_EQ(fetch(get("/inspector/inspector.js")).body, resourceText(":/orvparlon-inspector/inspector.js"));
    // The host's own pages are still there beside it.
    EXPECT_EQ(fetch(get("/app.js")).status, 200u);
}

TEST(HttpFilesContentType, ByExtensionWithoutRegardToCase)
{
    struct Case
    {
        const char *name;
        const char *type;
    };
    // The last extension decides and its case does not matter: photo.JPG is a JPEG, and
    // archive.tar.gz is looked up by gz, which has no entry. An unknown or missing extension falls
    // back to application/octet-stream.
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"INDEX.HTM", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"orvparlon.mjs", "text/javascript; charset=utf-8"},
        {"site.css", "text/css; charset=utf-8"},
        {"data.json", "application/json"},
        {"orvparlon.d.ts", "text/plain; charset=utf-8"},
        {"logo.svg", "image/svg+xml"},
        {"photo.JPG", "image/jpeg"},
        {"icon.png", "image/png"},
        {"module.wasm", "application/wasm"},
        {"font.woff2", "font/woff2"},
        {"README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvHttpFiles::contentType(c.name), c.type);
    }
}

TEST_F(HttpFilesTest, PageServedHereIsSameOriginAndLoopbackAllowListEntriesMatchEverySpelling)
{
    OrvWebSocketSettings settings;
    // The second entry ends in a slash, which an Origin header does not have, and must match all
    // the same.
    settings.allowedOrigins = {OrvString("http://localhost:8000"), OrvString("https://[::1]:9443/"),
                               OrvString("http://app.example:8080")};
    startServer(settings);
    // Built after startServer(), since the port is not known before.
    const std::string own = "http://127.0.0.1:" + std::to_string(port);

    struct Case
    {
        std::string origin;
        bool accepted;
    };
    const Case cases[] = {
        {own, true}, // the origin of a page this server served
        {"http://localhost:8000", true},
        {"http://127.0.0.1:8000", true},
        {"http://[::1]:8000", true},
        {"https://localhost:8000", false}, // another scheme
        {"http://localhost:8001", false},  // another port
        {"http://localhost", false},
        {"https://[::1]:9443", true},
        {"https://127.0.0.1:9443", true},
        {"https://localhost:9443", true},
        {"http://localhost:9443", false},
        {"http://app.example:8080", true},
        {"http://localhost:8080", false}, // not a loopback entry: no other spellings
        {"http://127.0.0.2:8000", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        log.clear();
        WebSocketTestClient client(loop());
        client.connect(port, c.origin);
        // Waits for the client to leave Connecting and not for it to open, because a refusal is a
        // valid outcome here. It is fatal, since the status means nothing before that.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.state() != WebSocketTestClient::Connecting; }));
        EXPECT_EQ(client.httpStatus(), c.accepted ? 101u : 403u);
    }

    // A module loaded from another accepted origin may read the client files.
    const Reply allowed = fetch(get("/orvparlon.js", "Origin: http://127.0.0.1:8000\r\n"));
    EXPECT_EQ(allowed.allowOrigin, "http://127.0.0.1:8000");
    // The browser, not the server, keeps a foreign page from reading the script: the answer is
    // complete but lacks the header that would permit it.
    const Reply foreign = fetch(get("/orvparlon.js", "Origin: http://evil.example\r\n"));
    EXPECT_EQ(foreign.status, 200u); // a public script, but not readable by that page's code
    EXPECT_EQ(foreign.allowOrigin, "");
}

TEST(WebSocketOriginPolicy, LoopbackAllowListEntryStandsForAllThreeSpellings)
{
    // Tests the policy without a server. The arguments are the listener's address and port and the
    // allow-list; the entry is given in upper case and with a trailing slash to show that both are
    // evened out before comparing.
    const OrvWebSocketOriginPolicy policy(boost::asio::ip::make_address("192.168.1.5"), 9000,
                                          {OrvString("http://LOCALHOST:3000/")});
    for (const char *origin : {"http://localhost:3000", "http://127.0.0.1:3000", "http://[::1]:3000"}) {
        SCOPED_TRACE(origin);
        EXPECT_TRUE(policy.allows(origin));
    }
    EXPECT_FALSE(policy.allows("http://localhost:9000")); // a LAN listener has no localhost names itself
}

} // namespace

namespace {

// Reads the process's resident memory from Linux's /proc. The figure is in KiB after the six
// characters of "VmRSS:", and stoull skips the blanks before it and stops at the unit, so "VmRSS:
// 2048 kB" gives 2097152. Returns 0 when there is no such line.
std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::size_t(std::stoull(line.substr(6))) * 1024;
    }
    return 0;
}

// The shift is done on a 64-bit value and gives 1073741824.
constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

TEST_F(HttpFilesTest, HostHeaderMustNameThisHost)
{
    OrvWebSocketSettings settings;
    settings.allowedHosts = {OrvString("myhost.lan")};
    settings.http.inspectorEnabled = true;
    startServer(settings);
    const std::string portText = std::to_string(port);
    struct Case
    {
        std::string host;
        // A Host is compared by whole name, without regard to case, port or a final dot, so
        // myhost.lan.example does not pass for myhost.lan. Names under localhost and loopback
        // addresses are accepted without a list. An empty Host is refused with 421.
        unsigned status;
    } cases[] = {
        {"127.0.0.1:" + portText, 200},
        {"localhost:" + portText, 200},
        {"LocalHost.", 200},
        {"app.localhost:" + portText, 200},
        {"[::1]:" + portText, 200},
        {"127.0.0.2", 200}, // loopback
        {"MyHost.LAN:" + portText, 200},
        {"rebound.example:" + portText, 421},
        {"myhost.lan.example", 421},
        {"10.1.2.3", 421},
        {"", 421},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        const Reply reply = fetch("GET /inspector/ HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
        EXPECT_EQ(reply.status, c.status);
    }
    // No Host at all: refused for HTTP/1.1, which requires it.
    EXPECT_EQ(fetch("GET /orvparlon.js HTTP/1.1\r\n\r\n").status, 400u);
    // An upgrade of a rebound name is refused just as well.
    HttpConnection upgrade(port);
    // Sent as raw bytes because the refusal comes as an ordinary HTTP answer, which send() can
    // parse. The Host check has to come before the upgrade, so no session may have been made.
    const Reply refused = upgrade.send("GET / HTTP/1.1\r\nHost: rebound.example\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(refused.status, 421u);
    EXPECT_TRUE(sessions.empty());
    // Each refused name logs one warning. Of the 11 rows 7 are accepted, which leaves 4, and the
    // refused upgrade adds 1, making 5; the request without any Host logs none. A new accepted row
    // needs the 7 raised.
    EXPECT_EQ(log.warnings().size(), std::size(cases) - 7 + 1);
}

// The upgrade is answered by the session: the accept key made from the
// client's key, and the refusal of a request that asks for an upgrade it
// cannot have (426 names the version spoken).
TEST_F(HttpFilesTest, UpgradeIsAnsweredWithTheAcceptKeyOrRefused)
{
    startServer();
    // Left without its closing blank line, so that each case can add its own headers before the
    // request is ended.
    const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string version = "Sec-WebSocket-Version: 13\r\n";
    struct Case
    {
        std::string headers;
        unsigned status;
        std::string accept;
        std::string versionSpoken;
    } cases[] = {
        {key + version, 101, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", ""},
        {version, 400, "", ""},
        {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==dGhlIHNhbXBsZSBub25jZQ==\r\n" + version, 400, "", ""},
        {key, 400, "", ""},
        {key + "Sec-WebSocket-Version: 8\r\n", 426, "", "13"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        HttpConnection connection(port);
        const Reply reply = connection.send(start + c.headers + "\r\n");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.webSocketAccept, c.accept);
        EXPECT_EQ(reply.webSocketVersion, c.versionSpoken);
        // After a 101 the connection belongs to the WebSocket session and stays open, so the close
        // is checked for the refusals alone.
        if (c.status != 101) {
            EXPECT_FALSE(reply.keepAlive);
            EXPECT_TRUE(connection.closedByServer());
        }
    }
    // The client may see the 101 before the handler has run, hence the wait. One session from five
    // requests shows that the refused ones were not handed out.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return sessions.size() == 1; }));
}

// A page served under the machine's name (a host on the LAN) is same-origin
// with its WebSocket without any allow-list.
TEST_F(HttpFilesTest, PageOfTheRequestsOwnHostIsSameOrigin)
{
    startServer();
    // gethostname need not end a name it had to cut, so the array starts as zeros and one byte is
    // held back from the call.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const std::string host = OrvWebSocketHostPolicy::nameOf(name) + ":" + std::to_string(port);
    // Both schemes are accepted when the origin's host and port equal those of the Host header,
    // although this connection itself is plain HTTP.
    for (const std::string scheme : {"http://", "https://"}) {
        HttpConnection connection(port);
        const Reply reply = connection.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + scheme + host
                                            + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                              "Sec-WebSocket-Version: 13\r\n"
                                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        EXPECT_EQ(reply.status, 101u) << scheme;
    }
    // Another page, even of an allowed host, is not.
    HttpConnection other(port);
    // localhost would do as a Host, but as an Origin it has to equal the request's own host and
    // port or be on the allow-list, and here it is neither.
    const Reply refused = other.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://localhost:1"
                                     + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                       "Sec-WebSocket-Version: 13\r\n"
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(refused.status, 403u);
}

TEST_F(HttpFilesTest, EveryAnswerForbidsFramingByOtherSites)
{
    TempSite site;
    OrvWebSocketSettings settings;
    settings.http.documentRoot = OrvString::fromUtf8(site.root.string());
    settings.http.inspectorEnabled = true;
    startServer(settings);
    // The targets cover different kinds of answer: a page, the inspector, the client script, a 404
    // and a redirect. The two headers must be on errors and redirects too.
    for (const char *target : {"/", "/inspector/", "/orvparlon.js", "/missing", "/docs"}) {
        SCOPED_TRACE(target);
        const Reply reply = fetch(get(target));
        EXPECT_EQ(reply.frameOptions, "SAMEORIGIN");
        EXPECT_EQ(reply.securityPolicy, "frame-ancestors 'self'");
    }
}

TEST_F(HttpFilesTest, EncodedSlashesAndUnknownTransferCodingsAreRefused)
{
    TempSite site;
    OrvWebSocketSettings settings;
    settings.http.documentRoot = OrvString::fromUtf8(site.root.string());
    startServer(settings);
    // The same file under its plain path must be found first; otherwise the refusals below could
    // come from a missing file and not from the encoding.
    ASSERT_EQ(fetch(get("/docs/index.html")).status, 200u);
    for (const char *target : {"/docs%2findex.html", "/docs%2Findex.html", "/docs%5cindex.html"})
        EXPECT_EQ(fetch(get(target)).status, 400u) << target;
    // "xchunked" would slip through a search for the word inside the value, and "chunked,
    // identity" has chunked but not as the last coding. In none of the rows can the server tell
    // where the body ends, so it has to close after the 400.
    for (const char *coding : {"xchunked", "chunked, identity", "identity", "gzip"}) {
        SCOPED_TRACE(coding);
        HttpConnection connection(port);
        const Reply reply = connection.send(
            get("/docs/index.html", std::string("Transfer-Encoding: ") + coding + "\r\n"));
        EXPECT_EQ(reply.status, 400u);
        EXPECT_FALSE(reply.keepAlive);
        EXPECT_TRUE(connection.closedByServer());
    }
}

TEST_F(HttpFilesTest, KeptAliveConnectionWaitingForItsNextRequestIsLetGo)
{
    OrvWebSocketSettings settings;
    // Kept short so that the test need not wait long. The time under test is the idle time after a
    // finished answer, when the client has sent nothing more.
    settings.httpKeepAliveTimeout = std::chrono::milliseconds(100);
    startServer(settings);
    HttpConnection connection(port);
    const Reply reply = connection.send(get("/orvparlon.js"));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.keepAlive);
    EXPECT_TRUE(connection.closedByServer());
}

// Large files are streamed from disk: neither memory nor the loop is held
// for their size, HEAD reads nothing, and a file of a few MiB arrives whole.
TEST_F(HttpFilesTest, LargeFilesStreamWithoutHoldingMemoryOrOtherClients)
{
    TempSite site;
    const fs::path big = site.root / "big.bin";
    {
        // Opening the stream creates the file and leaving the scope closes it; resize_file needs
        // it to exist.
        std::ofstream(big, std::ios::binary);
    }
    fs::resize_file(big, GiB); // sparse: costs no disk
    // The extra 17 bytes make the length odd, so the last block the server reads is a partial one.
    std::string medium(3 * 1024 * 1024 + 17, '\0');
    // 7 * i repeats every 256 bytes, and i / 4096 shifts the pattern by one from each 4 KiB page
    // to the next: byte 0 is 0 and byte 4096 is 1. Neighbouring pages that were swapped or sent
    // twice would therefore show.
    for (std::size_t i = 0; i < medium.size(); ++i)
        medium[i] = char(i * 7 + i / 4096);
    writeFile(site.root / "medium.bin", medium);
    OrvWebSocketSettings settings;
    settings.http.documentRoot = OrvString::fromUtf8(site.root.string());
    startServer(settings);

    const Reply head = fetch("HEAD /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.contentLength, std::to_string(GiB));
    EXPECT_FALSE(head.etag.empty());
    const Reply whole = fetch(get("/medium.bin"));
    EXPECT_EQ(whole.status, 200u);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of binary
    // data.
    EXPECT_TRUE(whole.body == medium) << "the streamed body differs, " << whole.body.size() << " bytes";
    HttpConnection again(port);
    EXPECT_EQ(again.send(get("/medium.bin", "If-None-Match: " + whole.etag + "\r\n")).status, 304u);

    // Measured after the medium file has been built and fetched, so its copies in this process are
    // already counted and only the downloads can add to it.
    const std::size_t baseline = residentBytes();
    // Two downloads of the GiB that read only their start, then stop.
    std::vector<std::unique_ptr<HttpConnection>> downloads;
    for (int i = 0; i < 2; ++i) {
        downloads.push_back(std::make_unique<HttpConnection>(port));
        // Asks for the gibibyte but takes the first MiB, header included, then leaves the socket
        // unread. Once the socket buffers are full, the server has to pause instead of reading on;
        // the connections stay open in `downloads` until the test ends.
        const std::string start = downloads.back()->sendAndRead(get("/big.bin"), 1024 * 1024);
        EXPECT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\n")) << start.substr(0, 40);
        EXPECT_NE(start.find("Content-Length: " + std::to_string(GiB)), std::string::npos);
    }
    // Meanwhile a WebSocket client is answered.
    bool echoing = true;
    // Replaces the fixture's handler with one that echoes, but still keeps each session in
    // `sessions`, so that the checks here and TearDown() find it.
    server->setSessionHandler([&](std::shared_ptr<OrvWebSocketSession> session) {
        sessions.push_back(session);
        OrvWebSocketSession *raw = session.get();
        // The callback holds a plain pointer because a shared one stored inside the session would
        // keep the session alive for good. The entry in `sessions` keeps it valid.
        session->start({.onMessage = [raw](const OrvJsonObject &message) { raw->sendMessage(message); },
                        .onClosed = [&] { echoing = false; }});
    });
    WebSocketTestClient client(loop());
    client.connect(port);
    ASSERT_TRUE(orvProcessEventsUntil([&] { return client.isOpen() && sessions.size() == 1; }));
    for (int i = 0; i < 20; ++i) {
        client.sendText(R"({"call":)" + std::to_string(i) + "}");
        // Each message waits for the echo of the one before, so a loop held up by either download
        // would stop the count and fail at that index.
        ASSERT_TRUE(orvProcessEventsUntil([&] { return client.texts().size() == std::size_t(i + 1); })) << i;
    }
    // Server and clients live in this one process, so the figure covers both sides. Holding even
    // one of the two files would add 1 GiB, far over the 16 MiB allowed below.
    const std::size_t grown = residentBytes() - std::min(residentBytes(), baseline);
    std::printf("resident: %zu KiB before, %zu KiB with two 1 GiB downloads under way\n", baseline / 1024,
                (baseline + grown) / 1024);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory resident, so only a plain build's figure means anything.
    EXPECT_LT(grown, std::size_t(16) << 20) << "the files were read into memory";
#endif
    for (const auto &session : sessions)
        EXPECT_LT(session->pendingOutputBytes(), std::size_t(1) << 20);
    EXPECT_TRUE(echoing);
}

// A file whose read fails must never be served as a complete 200. The
// server runs in a child whose address space is too small to hold the file.
TEST(HttpFilesMemory, AFileTooLargeForMemoryIsStillServedWholeOrNotAt200)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits and sanitizers do not mix";
#endif
    TempSite site;
    const fs::path big = site.root / "big.bin";
    {
        std::ofstream(big, std::ios::binary);
    }
    constexpr std::uint64_t size = GiB;
    fs::resize_file(big, size);
    // The pipe carries the port number from the child to the parent, as the server picks it after
    // the fork.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The temporary site is made before this, so both processes see it. The child leaves through
    // _exit on every path, which runs no destructors, so it does not delete the site while the
    // parent still needs it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        try {
            close(fds[0]);
            // The child makes a loop of its own and does not touch the test thread's, which the
            // fork copied along with its state.
            boost::asio::io_context io;
            OrvWebSocketSettings settings;
            settings.http.documentRoot = OrvString::fromUtf8(site.root.string());
            OrvWebSocketServer server(io, settings);
            // Each step that can fail has its own exit code, from 2 to 5, to tell them apart when
            // debugging. The parent does not look at the code; it notices that no port arrived.
            if (!server.listen())
                _exit(2);
            const std::uint16_t childPort = server.serverPort();
            // Sent before the limit is set. A client may connect at once, but it is not served
            // until io runs below, and by then the limit holds.
            if (write(fds[1], &childPort, sizeof childPort) != ssize_t(sizeof childPort))
                _exit(3);
            close(fds[1]);
            // Room for the server's work, not for the file.
            std::ifstream statm("/proc/self/statm");
            std::size_t pages = 0;
            statm >> pages;
            // The limit is what the process has mapped now plus 384 MiB. With 50000 pages of 4096
            // bytes that is 204800000 + 402653184 = 607453184 bytes, too little for a 1 GiB file
            // whether it is read into memory or mapped.
            const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(384) << 20);
            const rlimit limit{room, room};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(4);
            // The time limit ends the child by itself if the parent dies before it can kill it.
            io.run_for(std::chrono::seconds(60));
            _exit(0);
        } catch (...) {
            // An exception leaving this block would carry on in the copied test runner and run the
            // remaining tests a second time. Running out of memory under the limit is one way to
            // get here.
            _exit(5); // never back into the test runner
        }
    // The parent must close its own writing end, or the read below would not see the end of the
    // pipe when the child exits early, and would block for good.
    close(fds[1]);
    std::uint16_t childPort = 0;
    const bool gotPort = read(fds[0], &childPort, sizeof childPort) == ssize_t(sizeof childPort);
    close(fds[0]);
    // Kills and reaps the child on each way out of the test, including the return made by a failed
    // ASSERT. It is set up before the first assertion that follows the fork's own check.
    struct ChildGuard
    {
        pid_t pid;
        ~ChildGuard()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } guard{child};
    ASSERT_TRUE(gotPort);

    // Read the answer, counting its body instead of keeping it.
    HttpConnection connection(childPort);
    // A blocking write is fine here because the server runs in another process. Connection: close
    // makes the end of the stream mark the end of the answer.
    boost::asio::write(connection.socket(), boost::asio::buffer(get("/big.bin", "Connection: close\r\n")));
    std::string header;
    std::uint64_t bodyBytes = 0;
    bool ended = false;
    std::vector<char> chunk(1 << 16);
    // A std::function, because the read handler has to start the next read by name. It and the
    // buffers are captured by reference, so they must stay in scope until `ended` is set.
    std::function<void()> next = [&] {
        connection.socket().async_read_some(boost::asio::buffer(chunk),
                                            [&](boost::system::error_code ec, std::size_t n) {
                                                // The header may come in several pieces or together
                                                // with the first of the body, so bytes are gathered
                                                // until the blank line is found. With 1200 bytes
                                                // gathered and the blank line at 196, the body has
                                                // 1200 - 196 - 4 = 1000 bytes so far, and the header
                                                // is cut to 200.
                                                if (header.find("\r\n\r\n") == std::string::npos) {
                                                    header.append(chunk.data(), n);
                                                    const std::size_t end = header.find("\r\n\r\n");
                                                    if (end != std::string::npos) {
                                                        bodyBytes = header.size() - end - 4;
                                                        header.resize(end + 4);
                                                    }
                                                } else {
                                                    bodyBytes += n;
                                                }
                                                // The bytes are counted before the error is looked
                                                // at, so a last piece delivered along with the end
                                                // of the stream is not lost.
                                                if (ec)
                                                    ended = true;
                                                else
                                                    next();
                                            });
    };
    next();
    ASSERT_TRUE(orvProcessEventsUntil([&] { return ended; }, std::chrono::seconds(60)));
    // An error status, or no answer at all, is an acceptable outcome when memory runs short. What
    // is ruled out is a 200 that promises 1 GiB and delivers less, which a client could take for
    // the whole file.
    if (header.starts_with("HTTP/1.1 200")) {
        EXPECT_NE(header.find("Content-Length: " + std::to_string(size)), std::string::npos) << header;
        EXPECT_EQ(bodyBytes, size) << "a 200 with a cut body";
    }
}

} // namespace
