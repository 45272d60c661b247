// The authentication hook: what it sees of a request, the refusals (401 or
// 403, one warning that never shows the token), the identity kept with an
// accepted session, and the token check of the example hosts.
#include "tests/websocket/sessionfixture.h"

#include "transports/websocket/orvwebsocketauthentication.h"
#include "transports/websocket/orvwebsocketwarnings_p.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <any>

namespace {

using tcp = boost::asio::ip::tcp;

// The cases below cut or extend this text to make near misses, and the log check searches every
// warning for it.
constexpr char token[] = "s3cr3t-t0ken";

// The status line and headers the server answers `raw` with.
std::string answerTo(std::uint16_t port, const std::string &raw)
{
    // The connect and the write block, but the read is asynchronous: its handler runs while
    // orvProcessEventsUntil turns the loop.
    tcp::socket socket(loop());
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    boost::asio::write(socket, boost::asio::buffer(raw));
    std::string got;
    char chunk[1024];
    bool ended = false;
    // A std::function, unlike a plain lambda, can start itself again from the read handler. Its
    // captures are references to the locals above, so they must live until the last handler has
    // run.
    std::function<void()> next = [&] {
        socket.async_read_some(boost::asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
            // The bytes are kept before the error is looked at, and the blank line is searched for
            // in everything received, since it may arrive split over two reads.
            got.append(chunk, n);
            if (ec || got.find("\r\n\r\n") != std::string::npos)
                ended = true;
            else
                next();
        });
    };
    next();
    EXPECT_TRUE(orvProcessEventsUntil([&] { return ended; })) << "no answer to " << raw;
    // The + 2 keeps the line end of the last header, so a search for a whole header line with its
    // "\r\n" also matches the last one.
    return got.substr(0, got.find("\r\n\r\n") + 2);
}

class AuthenticationTest : public WebSocketSessionFixture
{
};

TEST_F(AuthenticationTest, TokenIsAcceptedFromTheQueryABearerHeaderOrTheCookie)
{
    OrvWebSocketSettings settings;
    settings.authenticate = orvWebSocketTokenCheck(token);
    startServer(settings);
    const std::string t = token;
    // `status` is what the upgrade request gets; the plain file request made from the same case is
    // expected to get 200 where this says 101. The refused cases include the token with one
    // character added and its first four characters, so only an exact match passes.
    struct Case
    {
        const char *label;
        std::string target;
        std::string headers;
        unsigned status;
    } cases[] = {
        {"query", "/?token=" + t, "", 101},
        {"query among others", "/?a=1&token=" + t + "&b=2", "", 101},
        {"bearer", "/", "Authorization: Bearer " + t + "\r\n", 101},
        {"cookie", "/", "Cookie: theme=dark; parlon_token=" + t + "\r\n", 101},
        {"nothing", "/", "", 401},
        {"wrong token", "/?token=" + t + "x", "", 401},
        {"prefix of it", "/?token=" + t.substr(0, 4), "", 401},
        {"another cookie", "/", "Cookie: token=" + t + "\r\n", 401},
        {"basic scheme", "/", "Authorization: Basic " + t + "\r\n", 401},
    };
    // Counts expected warnings, not cases: each refused case makes two requests, so the five 401
    // cases add up to 10.
    std::size_t refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each entry of `headers` ends with its own line end, so the final "\r\n" forms the blank
        // line that ends the request, even when `headers` is empty.
        const std::string upgrade = "GET " + c.target
                                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    + c.headers + "\r\n";
        const std::string answer = answerTo(server->serverPort(), upgrade);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer;
        // The same check guards the files.
        const std::string file = answerTo(server->serverPort(), "GET /orvparlon.js" + c.target.substr(1)
                                                                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers
                                                                    + "\r\n");
        // substr(1) dropped the slash of the target, so "/?token=x" became "/orvparlon.js?token=x"
        // and "/" became "/orvparlon.js". No upgrade is asked for here, hence 200 in place of 101.
        EXPECT_TRUE(file.starts_with(c.status == 101 ? "HTTP/1.1 200 " : "HTTP/1.1 401 ")) << file;
        if (c.status == 401) {
            EXPECT_NE(answer.find("WWW-Authenticate: Bearer\r\n"), std::string::npos) << answer;
            refused += 2;
        }
    }
    // An exact count also shows that the accepted requests logged nothing.
    ASSERT_EQ(log.warnings().size(), refused);
    for (const std::string &warning : log.warnings()) {
        EXPECT_TRUE(warning.starts_with("WebSocket server refused a request from 127.0.0.1:")) << warning;
        EXPECT_TRUE(warning.ends_with(": authentication failed (401)")) << warning;
        EXPECT_EQ(warning.find(token), std::string::npos) << "a token was logged";
    }
}

TEST_F(AuthenticationTest, HookSeesTheRequestAndItsIdentityStaysWithTheSession)
{
    OrvWebSocketSettings settings;
    std::vector<OrvWebSocketRequest> seen;
    settings.authenticate = [&](const OrvWebSocketRequest &request) {
        seen.push_back(request);
        const std::string user = request.query("user");
        // The hook picks the status itself: Forbidden gives 403, where the token check above
        // answers 401.
        if (user == "mallory")
            return OrvWebSocketAuthentication::refuse(OrvWebSocketAuthentication::Forbidden);
        // The identity is stored as a std::string, the exact type the any_cast below has to name.
        return OrvWebSocketAuthentication::accept(user);
    };
    startServer(settings);

    // The client is built by hand because its target and headers must be set before it connects.
    // The vector holds pointers, so this reference stays valid when the second client is added.
    WebSocketTestClient &alice = *clients.emplace_back(std::make_unique<WebSocketTestClient>(loop()));
    // %69 is the letter i: query("user") gives "alice" while the request's target keeps the escape
    // as sent.
    alice.target = "/?user=al%69ce";
    alice.extraHeaders = {{"Cookie", "a=1; b=2"}, {"X-Custom", "yes"}};
    alice.connect(server->serverPort());
    // The client's opening and the server's new session are separate events, so both are waited
    // for before sessions[0] is read.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return alice.isOpen() && sessions.size() == 1; }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/?user=al%69ce");
    EXPECT_TRUE(seen[0].upgrade);
    EXPECT_EQ(seen[0].header("x-custom"), "yes");
    EXPECT_EQ(seen[0].cookie("b"), "2");
    EXPECT_EQ(seen[0].peerAddress.toStdString(), "127.0.0.1");
    EXPECT_EQ(std::to_string(seen[0].peerPort), alice.localName().substr(alice.localName().rfind(':') + 1));
    // The pointer form of any_cast gives null for another type instead of throwing, so a mismatch
    // fails the assertion below.
    const std::string *identity = std::any_cast<std::string>(&sessions[0]->identity());
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(*identity, "alice");

    WebSocketTestClient &mallory = *clients.emplace_back(std::make_unique<WebSocketTestClient>(loop()));
    mallory.target = "/?user=mallory";
    mallory.connect(server->serverPort());
    // A refused client never opens, so the wait is for it to leave Connecting, whichever way it
    // goes.
    ASSERT_TRUE(orvProcessEventsUntil([&] { return mallory.state() != WebSocketTestClient::Connecting; }));
    EXPECT_EQ(mallory.state(), WebSocketTestClient::Refused);
    EXPECT_EQ(mallory.httpStatus(), 403u);
    // Comparing the whole log shows one warning for mallory and none for alice.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{formatted(OrvWebSocketWarnings::authenticationRefused,
                                                                 mallory.localName().c_str(), 403u)});
}

} // namespace
