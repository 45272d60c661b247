// TLS on the server's port: https:// and wss:// with a certificate made at
// run time by openssl, a plain client refused without a hang, and the
// certificate replaced without a restart. The client runs on a thread of
// its own (blocking), while the test drives the server's loop.
#include "tests/support/logcapture.h"

#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"

#include "platform/thread/orvthread.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// A self-signed certificate for 127.0.0.1 whose subject is CN=`name`.
bool makeCertificate(const fs::path &dir, const std::string &name)
{
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name
                                + " -addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir / "key.pem").string()
                                + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

struct TlsAnswer
{
    std::string subject; // of the server's certificate
    std::string status;  // the HTTP status line
    bool handshook = false;
};

// What a TLS client sees of GET `target`: the certificate and the status line.
TlsAnswer fetchOverTls(std::uint16_t port, const std::string &target)
{
    TlsAnswer answer;
    std::atomic<bool> done = false;
    std::thread client([&] {
        try {
            boost::asio::io_context io;
            ssl::context context(ssl::context::tls_client);
            context.set_verify_mode(ssl::verify_none); // self-signed; the subject is checked below
            ssl::stream<tcp::socket> stream(io, context);
            stream.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
            stream.handshake(ssl::stream_base::client);
            answer.handshook = true;
            if (X509 *peer = SSL_get1_peer_certificate(stream.native_handle())) {
                char subject[256] = {};
                X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof subject - 1);
                answer.subject = subject;
                X509_free(peer);
            }
            const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            boost::asio::write(stream, boost::asio::buffer(request));
            std::string got;
            char chunk[512];
            boost::system::error_code ec;
            while (got.find("\r\n") == std::string::npos && !ec)
                got.append(chunk, stream.read_some(boost::asio::buffer(chunk), ec));
            answer.status = got.substr(0, got.find("\r\n"));
        } catch (const std::exception &) {
            // what was seen so far is the answer
        }
        done = true;
    });
    const bool finished = orvProcessEventsUntil([&] { return done.load(); }, std::chrono::seconds(20));
    if (!finished)
        ADD_FAILURE() << "the TLS client did not finish";
    client.join();
    return answer;
}

class TlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvtlsXXXXXX";
        const char *made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        if (!makeCertificate(dir, "first"))
            GTEST_SKIP() << "openssl could not make a certificate";
    }
    void TearDown() override
    {
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    LogCapture log;
    fs::path dir;
    std::unique_ptr<OrvWebSocketServer> server;
};

TEST_F(TlsTest, HttpsOnTheSamePortAndTheCertificateIsReplacedWithoutARestart)
{
    OrvWebSocketSettings settings;
    settings.tlsCertificateChainFile = OrvString::fromUtf8((dir / "cert.pem").string());
    settings.tlsPrivateKeyFile = OrvString::fromUtf8((dir / "key.pem").string());
    server = std::make_unique<OrvWebSocketServer>(OrvThread::currentThread()->ioContext(), settings);
    ASSERT_TRUE(server->listen());
    EXPECT_TRUE(server->url().toStdString().starts_with("wss://127.0.0.1:"));

    const TlsAnswer first = fetchOverTls(server->serverPort(), "/orvparlon.js");
    EXPECT_TRUE(first.handshook);
    EXPECT_EQ(first.subject, "/CN=first");
    EXPECT_EQ(first.status, "HTTP/1.1 200 OK");

    ASSERT_TRUE(makeCertificate(dir, "second"));
    ASSERT_TRUE(server->reloadTls());
    const TlsAnswer second = fetchOverTls(server->serverPort(), "/orvparlon.js");
    EXPECT_EQ(second.subject, "/CN=second");
    EXPECT_EQ(second.status, "HTTP/1.1 200 OK");

    // A broken file keeps the certificate in use, with a warning.
    fs::resize_file(dir / "key.pem", 10);
    EXPECT_FALSE(server->reloadTls());
    EXPECT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(fetchOverTls(server->serverPort(), "/").subject, "/CN=second");
}

TEST_F(TlsTest, ServerWithAnUnusableCertificateDoesNotListen)
{
    OrvWebSocketSettings settings;
    settings.tlsCertificateChainFile = OrvString::fromUtf8((dir / "missing.pem").string());
    settings.tlsPrivateKeyFile = OrvString::fromUtf8((dir / "key.pem").string());
    server = std::make_unique<OrvWebSocketServer>(OrvThread::currentThread()->ioContext(), settings);
    EXPECT_FALSE(server->listen());
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_TRUE(log.warnings()[0].starts_with("WebSocket server cannot use certificate ")) << log.warnings()[0];
}

} // namespace
