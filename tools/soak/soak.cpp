// orvparlon-soak: load and churn against a running host, over loopback only.
//
//   orvparlon-soak --port N [--host 127.0.0.1] [--clients 1000] [--seconds 60]
//                  [--threads 2] [--host-pid PID] [--report-seconds 10] [--check]
//
// Runs --clients WebSocket clients spread over --threads event loops. Each
// one loops: connect, init, idle, maybe subscribe to the counter's
// countChanged signal, three checked calls (add, echo of a nested value,
// resize by index), maybe a property change, idle for a while (answering
// property updates with idle), unsubscribe, close. It speaks to the test
// host's object "counter" (examples/testhost).
//
// Every --report-seconds it prints one line: requests sent, answers, wrong
// answers, lost answers (none within 10 s, or the connection ended first),
// connect failures, finished cycles, and the host's RSS and open fds (read
// from /proc/PID when --host-pid is given). With --check it exits 1 on any
// wrong or lost answer, or when the host's RSS keeps growing.
//
// Bounded: every wait has a deadline; after --seconds no new cycle starts,
// and what is still running gets a fixed grace period.
#include "platform/json/orvjson.h"
#include "tools/common/commandline.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The test host's counter, as its description gives it.
constexpr int countPropertyIndex = 1;
// These indices go out as numbers in the subscribe, unsubscribe, call and property messages, so
// they must match the running host's own numbering of the object.
constexpr int countChangedSignalIndex = 4;
constexpr int resizeDoubleIndex = 9;

constexpr auto connectTimeout = 10s;
// Counted from the latest arming of the answer timer, which a new answer pushes back, so it bounds
// the silence between answers and not the time of one request.
constexpr auto answerTimeout = 10s;
constexpr auto stopGrace = 15s;

struct Options
{
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    int clients = 1000;
    int seconds = 60;
    int threads = 2;
    // 0 means not given: the option itself accepts only 1 and up, and both host figures then stay
    // at -1.
    int hostPid = 0;
    int reportSeconds = 10;
    bool check = false;
};

// Shared by the client loops, which write, and the main thread, which reads; hence atomics. The
// values in one report line are loaded one after another, so they need not belong to the same
// instant.
struct Stats
{
    std::atomic<long long> requests{0};
    std::atomic<long long> answers{0};
    std::atomic<long long> wrong{0};
    std::atomic<long long> lost{0};
    std::atomic<long long> connectFailures{0};
    std::atomic<long long> cycles{0};
    std::atomic<long long> signals{0};
    std::atomic<long long> updates{0};
    // Counts open WebSocket connections, from opened() to ended().
    std::atomic<int> connected{0};
    // Counts clients from start() until connect() sees the stop flag, so it includes those that
    // are idle or waiting to retry; main() waits for it to reach 0.
    std::atomic<int> running{0};
};

Stats stats;
// Set by main() and looked at in connect() alone, so a cycle under way finishes normally and the
// client leaves before its next one.
std::atomic<bool> stopping{false};

std::string text(const OrvJsonValue &value)
{
    return OrvJsonDocument::serialize(value, OrvJsonDocument::Compact).toStdString();
}

// One client, going round from connect() through opened(), initialised(), callsAnswered() and
// close() to ended(), which posts connect() again. The handlers hold a shared pointer to the
// client, so it outlives the operations it has pending. They all run on one io_context served by
// one thread, which is why the members need no lock; running a loop on several threads would break
// that.
class SoakClient : public std::enable_shared_from_this<SoakClient>
{
public:
    SoakClient(asio::io_context &io, tcp::endpoint host, unsigned seed)
        : m_io(io), m_host(host), m_timer(io), m_answerTimer(io), m_rng(seed)
    {
    }

    // Must be called while the client is held by a shared_ptr, since shared_from_this() throws
    // otherwise. It counts the client as running at once, before the delay has passed.
    void start(std::chrono::milliseconds delay)
    {
        ++stats.running;
        wait(delay, [self = shared_from_this()] { self->connect(); });
    }

private:
    struct Expected
    {
        // For the init answer the data below is ignored: received() then only looks for an object
        // named counter.
        bool isInit = false;
        OrvJsonValue data;
    };

    // Setting a new expiry cancels a wait still pending on the same timer; that handler gets an
    // error code and its continuation is not run.
    template<typename F>
    void wait(std::chrono::milliseconds delay, F then)
    {
        m_timer.expires_after(delay);
        m_timer.async_wait([then = std::move(then)](boost::system::error_code ec) {
            if (!ec)
                then();
        });
    }

    // Both ends are included, so random(0, 9) < 3 holds for 0, 1 and 2: three times in ten.
    int random(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

    // Starts a cycle, or retires the client when the run is stopping. This is the one place that
    // lowers the running count.
    void connect()
    {
        if (stopping) {
            --stats.running;
            return;
        }
        // A WebSocket stream is not reused after a close, so every cycle builds a new one, and the
        // state left from the last connection is reset with it. The request ids are not reset.
        m_ws.emplace(m_io);
        m_buffer.clear();
        m_outgoing.clear();
        m_writing = false;
        m_open = false;
        m_closing = false;
        m_pending.clear();
        // Set once for both steps: the deadline is not renewed between the TCP connect and the
        // WebSocket handshake, so together they get 10 s.
        beast::get_lowest_layer(*m_ws).expires_after(connectTimeout);
        beast::get_lowest_layer(*m_ws).async_connect(m_host, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec)
                return self->connectFailed();
            self->m_ws->async_handshake(self->m_hostName, "/", [self](boost::system::error_code handshakeError) {
                if (handshakeError)
                    return self->connectFailed();
                self->opened();
            });
        });
    }

    void connectFailed()
    {
        ++stats.connectFailures;
        m_ws.reset();
        // The random pause keeps clients that failed together from all retrying at the same
        // moment. A stop is noticed when the pause ends, at most a second later.
        wait(std::chrono::milliseconds(random(200, 1000)), [self = shared_from_this()] { self->connect(); });
    }

    void opened()
    {
        // The TCP stream's own deadline has to go, or it would cut the open connection 10 s after
        // the connect began; the WebSocket timeouts set next take over.
        beast::get_lowest_layer(*m_ws).expires_never();
        // Bounds the close handshake and notices a host that went silent.
        websocket::stream_base::timeout timeouts;
        timeouts.handshake_timeout = connectTimeout;
        timeouts.idle_timeout = 30s;
        // With pings on, a quiet but living host answers with pongs and stays connected. One that
        // sends nothing at all for the idle timeout makes the pending read fail, which leads to
        // ended().
        timeouts.keep_alive_pings = true;
        m_ws->set_option(timeouts);
        m_open = true;
        ++stats.connected;
        // From here a read is kept pending until the connection ends, because its error is what
        // reports the end.
        read();
        // Goes out as {"type":3,"id":0} for the client's first request.
        request(R"({"type":3,"id":)", "}", Expected{true, {}});
    }

    // Sends head + id + tail, expecting an answer with `expected` data.
    void request(const std::string &head, const std::string &tail, Expected expected)
    {
        // The id is placed between head and tail, so the callers split their JSON text where the
        // number belongs.
        const long long id = m_nextId++;
        m_pending.emplace(id, std::move(expected));
        ++stats.requests;
        send(head + std::to_string(id) + tail);
        // A size of 1 means nothing was outstanding before, so the timer was idle. Requests added
        // while others wait share the deadline already running.
        if (m_pending.size() == 1)
            armAnswerTimer();
    }

    // Arming again cancels the earlier wait, whose handler then returns on its error code without
    // counting anything.
    void armAnswerTimer()
    {
        m_answerTimer.expires_after(answerTimeout);
        m_answerTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec || self->m_pending.empty())
                return;
            // The count is added before the map is cleared, and the map is cleared before the
            // close, so ended() finds nothing left and does not count the same answers again.
            stats.lost += static_cast<long long>(self->m_pending.size());
            std::fprintf(stderr, "soak: %zu answers lost (none within 10 s)\n", self->m_pending.size());
            self->m_pending.clear();
            self->close();
        });
    }

    // Beast allows one write at a time on a stream, so messages queue here and write() sends them
    // in order. Without an open connection the message is dropped.
    void send(std::string message)
    {
        if (!m_open)
            return;
        m_outgoing.push_back(std::move(message));
        if (!m_writing)
            write();
    }

    void write()
    {
        m_writing = true;
        m_ws->text(true);
        // The buffer only points at the string, which therefore stays at the front of the queue
        // until the handler pops it. Appending to a deque leaves references to its elements valid.
        m_ws->async_write(asio::buffer(m_outgoing.front()),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              self->m_writing = false;
                              if (ec)
                                  return;
                              // The queue drains before a requested close goes ahead, so the
                              // unsubscribe message sent just before close() still leaves first.
                              self->m_outgoing.pop_front();
                              if (!self->m_outgoing.empty())
                                  self->write();
                              else if (self->m_closing)
                                  self->closeNow();
                          });
    }

    void read()
    {
        m_ws->async_read(m_buffer, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec)
                return self->ended();
            // Copied out because the buffer is cleared for the next message before this one is
            // handled.
            const std::string message = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.clear();
            self->received(message);
            if (self->m_ws)
                self->read();
        });
    }

    // Sorts messages by type: 1 is a signal, 2 a property update, which is answered with idle
    // (type 4), and 10 the answer to a request. Any other type, or none, counts as wrong.
    void received(const std::string &message)
    {
        const OrvJsonObject object = OrvJsonDocument::fromJson(message).object();
        const int type = object.value("type").toInt(-1);
        if (type == 1) {
            ++stats.signals;
            return;
        }
        if (type == 2) {
            ++stats.updates;
            send(R"({"type":4})");
            return;
        }
        if (type != 10) {
            ++stats.wrong;
            std::fprintf(stderr, "soak: unexpected message %.200s\n", message.c_str());
            return;
        }
        const OrvJsonValue idValue = object.value("id");
        // An answer without a usable id falls back to -1, which matches no request because ids
        // start at 0.
        const auto it = m_pending.find(static_cast<long long>(idValue.toDouble(-1)));
        if (it == m_pending.end())
            return; // late: already counted as lost
        // Moved out before the erase, which destroys the map's element.
        const Expected expected = std::move(it->second);
        m_pending.erase(it);
        ++stats.answers;
        const OrvJsonValue data = object.value("data");
        // Calls are compared as whole JSON values, so a nested difference counts as wrong too.
        const bool right = expected.isInit ? data.toObject().value("counter").isObject() : data == expected.data;
        if (!right) {
            ++stats.wrong;
            std::fprintf(stderr, "soak: wrong answer %.200s (expected %.200s)\n", text(data).c_str(),
                         expected.isInit ? "a description of counter" : text(expected.data).c_str());
        }
        // The init answer leads to three new requests, so the map is filled again by the time it
        // is tested below. callsAnswered() runs once the last of the three has come, in whatever
        // order they arrive.
        if (expected.isInit)
            initialised();
        else if (m_pending.empty())
            callsAnswered();
        if (!m_pending.empty())
            armAnswerTimer();
        else
            m_answerTimer.cancel();
    }

    void initialised()
    {
        send(R"({"type":4})");
        m_subscribed = random(0, 9) < 3;
        if (m_subscribed)
            send(R"({"type":7,"object":"counter","signal":)" + std::to_string(countChangedSignalIndex) + "}");

        // The full int range makes sums that overflow common, and one time in ten b is INT_MAX,
        // which overflows with any positive a.
        const int a = random(INT_MIN, INT_MAX);
        const int b = random(0, 9) == 0 ? INT_MAX : random(INT_MIN, INT_MAX);
        // Added as unsigned, since signed overflow is undefined in C++. The host is expected to
        // wrap the same way: 1 + 2147483647 gives -2147483648.
        const int sum = static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
        request(R"({"type":6,"object":"counter","method":"add","args":[)" + std::to_string(a) + "," + std::to_string(b)
                    + R"(],"id":)",
                "}", Expected{false, OrvJsonValue(sum)});

        // Mixes integer, fraction, string, true, null and nested arrays and objects, with random
        // parts so that an answer meant for another call would hardly match. The expected value is
        // parsed from the very text that is sent.
        const std::string nested = R"({"n":)" + std::to_string(random(0, 1 << 30)) + R"(,"list":[1,2.5,"x)"
                                   + std::to_string(random(0, 999)) + R"(",[true,null,{"deep":[[[7]]]}]]})";
        request(R"({"type":6,"object":"counter","method":"echo","args":[)" + nested + R"(],"id":)", "}",
                Expected{false, OrvJsonValue::fromJson(nested)});

        // Calls by index instead of by name. The answer names the overload that ran, which shows
        // that the index chose the double version.
        request(R"({"type":6,"object":"counter","method":)" + std::to_string(resizeDoubleIndex)
                    + R"(,"args":[2.5],"id":)",
                "}", Expected{false, OrvJsonValue(OrvString("resize(double)"))});

        // Has no id and expects no answer, so it is not entered among the pending requests.
        if (random(0, 9) < 3)
            send(R"({"type":9,"object":"counter","property":)" + std::to_string(countPropertyIndex) + R"(,"value":)"
                 + std::to_string(random(0, 1000)) + "}");
    }

    void callsAnswered()
    {
        wait(std::chrono::milliseconds(random(500, 2500)), [self = shared_from_this()] {
            if (self->m_subscribed)
                self->send(R"({"type":8,"object":"counter","signal":)" + std::to_string(countChangedSignalIndex) + "}");
            self->close();
        });
    }

    // Does nothing when the connection is not open or is already closing, so the answer timeout
    // and the end of the idle time may both call it. A write in progress delays the close until
    // the queue is empty.
    void close()
    {
        if (!m_open || m_closing)
            return;
        m_closing = true;
        if (!m_writing)
            closeNow();
    }

    void closeNow()
    {
        m_ws->async_close(websocket::close_code::normal, [self = shared_from_this()](boost::system::error_code) {
            // The pending read ends with the close and finishes the cycle.
        });
    }

    // The connection is over, whoever ended it.
    void ended()
    {
        if (!m_ws)
            return;
        if (!m_pending.empty()) {
            stats.lost += static_cast<long long>(m_pending.size());
            std::fprintf(stderr, "soak: connection ended with %zu answers outstanding\n", m_pending.size());
            // Cleared because the next cycle must start with no requests outstanding; the first
            // one then arms the timer.
            m_pending.clear();
        }
        m_answerTimer.cancel();
        if (m_open)
            --stats.connected;
        m_open = false;
        ++stats.cycles;
        m_ws.reset();
        // Posted and not called directly, so the next cycle starts from the event loop after the
        // old stream's read handler has returned.
        asio::post(m_io, [self = shared_from_this()] { self->connect(); });
    }

    asio::io_context &m_io;
    tcp::endpoint m_host;
    std::string m_hostName = m_host.address().to_string() + ":" + std::to_string(m_host.port());
    asio::steady_timer m_timer;
    asio::steady_timer m_answerTimer;
    std::mt19937 m_rng;
    std::optional<websocket::stream<beast::tcp_stream>> m_ws;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_outgoing;
    std::map<long long, Expected> m_pending;
    long long m_nextId = 0;
    bool m_writing = false;
    bool m_open = false;
    bool m_closing = false;
    bool m_subscribed = false;
};

// ---------------------------------------------------------------------------
// The host's figures

long long hostRssKiB(int pid)
{
    // When the process is gone the file does not open, the first getline fails and the result is
    // -1. On the VmRSS line, atoll skips the blanks after the six-character label and stops at the
    // unit.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

long long hostFds(int pid)
{
    std::error_code ec;
    long long count = 0;
    // Uses the error_code forms, so a missing process or a directory that may not be read gives -1
    // and throws nothing.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++count;
    return ec ? -1 : count;
}

// "Keeps growing": after the first (warm-up) sample, the last is well above
// the first, and each of the last three rose.
bool keepsGrowing(const std::vector<long long> &rss)
{
    // Fewer than four samples give no verdict, so a short run or a long report interval can leave
    // growth unjudged.
    if (rss.size() < 4)
        return false;
    const long long base = rss[1];
    const long long last = rss.back();
    const std::size_t n = rss.size();
    // Compares the last three samples, which means two rises in a row; one level or falling step
    // clears the result.
    const bool rising = rss[n - 1] > rss[n - 2] && rss[n - 2] > rss[n - 3];
    // The margin is a tenth of the base but at least 8 MiB, in KiB. A base of 100000 needs more
    // than 110000; a base of 50000 needs more than 58192.
    return rising && last > base + std::max(base / 10, 8LL * 1024);
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    // The readers keep references into options, and their ranges matter later: at least one thread
    // and one client keep the modulo and the division below from dividing by zero.
    const CommandLine line{
        "orvparlon-soak",
        "Load and churn against a running host, over loopback only: WebSocket clients that\n"
        "connect, call, change the test host's counter and leave, with a report line every\n"
        "--report-seconds.",
        {
            {"--port", "N", "the host's port", readPort(options.port), true},
            {"--host", "ADDR", "the host's loopback address (default 127.0.0.1)", readString(options.host)},
            {"--clients", "N", "clients at once (default 1000)", readInteger(options.clients, 1, 1000000)},
            {"--seconds", "N", "how long to run (default 60)", readInteger(options.seconds, 1, 86400)},
            {"--threads", "N", "event loops of the clients (default 2)", readInteger(options.threads, 1, 256)},
            {"--host-pid", "PID", "read the host's RSS and open fds from /proc/PID",
             readInteger(options.hostPid, 1, INT_MAX)},
            {"--report-seconds", "N", "seconds between report lines (default 10)",
             readInteger(options.reportSeconds, 1, 86400)},
            {"--check", "", "exit 1 on a wrong or lost answer or a host RSS that keeps growing",
             readSwitch(options.check)},
        },
    };
    if (const std::optional<int> status = readCommandLine(argc, argv, line))
        return *status;
    boost::system::error_code ec;
    // Parses numeric addresses only and looks up no names, so "localhost" is refused.
    const asio::ip::address address = asio::ip::make_address(options.host, ec);
    if (ec || !address.is_loopback()) {
        std::fprintf(stderr, "soak: %s is not a loopback address; this tool only loads the local machine\n",
                     options.host.c_str());
        return 2;
    }
    const tcp::endpoint host(address, options.port);

    // Declared before the clients and so destroyed after that vector, because the clients' timers
    // and sockets belong to these contexts.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (int t = 0; t < options.threads; ++t)
        loops.push_back(std::make_unique<asio::io_context>());
    std::vector<std::shared_ptr<SoakClient>> clients;
    // Started over two seconds, as clients of a restarted host would come back.
    for (int i = 0; i < options.clients; ++i) {
        // Clients are dealt out to the loops in turn. The seed is the client's number plus one, so
        // each client draws the same sequence of random values in every run.
        clients.push_back(
            std::make_shared<SoakClient>(*loops[std::size_t(i % options.threads)], host, unsigned(i) + 1));
        // With 1000 clients, client 500 starts after 1000 ms and the last after 1998 ms.
        clients.back()->start(std::chrono::milliseconds(2000LL * i / options.clients));
    }
    std::vector<std::thread> threads;
    // Started after the clients, whose delays are then already pending: run() returns at once when
    // a context has no work.
    for (auto &loop : loops)
        threads.emplace_back([&loop] { loop->run(); });

    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::seconds(options.seconds);
    std::vector<long long> rssSamples;
    auto report = [&](const char *label) {
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
        const long long rss = options.hostPid ? hostRssKiB(options.hostPid) : -1;
        const long long fds = options.hostPid ? hostFds(options.hostPid) : -1;
        // A failed reading prints as -1 but is kept out of the samples, where it would look like a
        // drop.
        if (rss >= 0)
            rssSamples.push_back(rss);
        std::printf("%s t=%llds connected=%d requests=%lld answers=%lld wrong=%lld lost=%lld connect_failures=%lld "
                    "cycles=%lld signals=%lld updates=%lld host_rss_kib=%lld host_fds=%lld\n",
                    label, seconds, stats.connected.load(), stats.requests.load(), stats.answers.load(),
                    stats.wrong.load(), stats.lost.load(), stats.connectFailures.load(), stats.cycles.load(),
                    stats.signals.load(), stats.updates.load(), rss, fds);
        // Makes each line appear at once even when the output goes to a pipe or a file.
        std::fflush(stdout);
    };
    // Sleeps until fixed points in time, so the cost of a report does not shift the later ones.
    // For 25 seconds with reports every 10, they come at 10 and 20.
    for (auto next = begin + std::chrono::seconds(options.reportSeconds); next <= end;
         next += std::chrono::seconds(options.reportSeconds)) {
        std::this_thread::sleep_until(next);
        report("soak:");
    }
    std::this_thread::sleep_until(end);

    // No new cycle from now on; running ones end within their deadlines.
    stopping = true;
    const auto graceEnd = std::chrono::steady_clock::now() + stopGrace;
    while (stats.running > 0 && std::chrono::steady_clock::now() < graceEnd)
        std::this_thread::sleep_for(50ms);
    // Read before the loops stop: a stopped loop runs no more handlers, so the count would stay
    // where it is.
    const int unfinished = stats.running.load();
    for (auto &loop : loops)
        loop->stop();
    // Joined before the final report, so its counters no longer change, and before the threads are
    // destroyed, since destroying a joinable thread ends the program.
    for (std::thread &thread : threads)
        thread.join();
    report("soak: final");

    // The final report has added its own sample by now. Without a host PID there are no samples,
    // and the result is false.
    const bool growing = keepsGrowing(rssSamples);
    if (unfinished)
        std::printf("soak: %d clients were still running after the grace period\n", unfinished);
    if (growing)
        std::printf("soak: the host's RSS kept growing\n");
    const bool failed = stats.wrong > 0 || stats.lost > 0 || growing;
    std::printf("soak: %s\n", failed ? "FAILED" : "passed");
    // The verdict is printed either way, but it affects the exit status only with --check. Connect
    // failures and unfinished clients are reported without counting as failure.
    return options.check && failed ? 1 : 0;
}
