// Fan-out: many WebSocket clients subscribed to one object's signal and to
// its property updates, and what each delivered message costs the host.
//
//   build/bench/fanout_bench [--clients 1000] [--rounds 30] [--burst 20]
//
// The host (a channel and its WebSocket server) runs on its own thread; the
// clients are asynchronous Beast clients on one more thread. Each round the
// host changes the property once and emits the signal `burst` times in one
// handler, then waits until every client has every signal and the property
// update, which follows the channel's update timer and each client's idle
// messages, as the client library does it. Printed: deliveries (signal and property-update
// messages received), the host thread's CPU time (user and kernel: the
// socket writes are most of it) per delivery, and the wall time; then, from
// rounds of one signal beside rounds of `burst`, the CPU per signal and per
// client and round apart, which do not depend on --burst, and the user part
// per signal (the host's own work, without the kernel's). The open-file limit
// is raised to its hard limit: each client takes two descriptors.
#include "bench/benchsupport.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

class Fan : public OrvObject
{
    ORV_OBJECT(Fan, OrvObject)

public:
    int value() const { return m_value; }
    void setValue(int value)
    {
        if (value == m_value)
            return;
        m_value = value;
        valueChanged(value);
    }
    void valueChanged(int value);         // signal
    void tick(int n, const OrvString &s); // signal

private:
    int m_value = 0;
};

} // namespace

ORV_REFLECT(Fan)
    .signal<&Fan::valueChanged>("valueChanged", {"value"})
    .signal<&Fan::tick>("tick", {"n", "s"})
    .property<&Fan::value, &Fan::setValue>("value")
    .notify("valueChanged");

void Fan::valueChanged(int value) { orvEmit(this, &Fan::valueChanged, value); }

void Fan::tick(int n, const OrvString &s) { orvEmit(this, &Fan::tick, n, s); }

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// The calling thread's CPU time in user mode: the part of a delivery that is
// the host's own work, not the kernel's socket write.
double threadUserSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

std::atomic<long long> g_signals{0};
std::atomic<long long> g_updates{0};
std::atomic<int> g_initialised{0}; // clients that have their init answer
std::atomic<int> g_subscribed{0};  // clients that have received a signal
std::atomic<int> g_failed{0};

// One client: init, subscribe to `tick`, go idle, then count what arrives
// and answer every property update with idle.
class Client : public std::enable_shared_from_this<Client>
{
public:
    Client(boost::asio::io_context &io, std::string subscribe) : m_ws(io), m_subscribe(std::move(subscribe)) {}

    void start(std::uint16_t port)
    {
        m_ws.next_layer().async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                                        [self = shared_from_this(), port](boost::system::error_code ec) {
                                            if (ec)
                                                return self->fail();
                                            self->m_ws.next_layer().set_option(tcp::no_delay(true));
                                            self->m_ws.async_handshake("127.0.0.1:" + std::to_string(port), "/",
                                                                       [self](boost::system::error_code e) {
                                                                           if (e)
                                                                               return self->fail();
                                                                           self->m_ws.text(true);
                                                                           self->send(R"({"type":3,"id":0})");
                                                                           self->read();
                                                                       });
                                        });
    }

    void close()
    {
        boost::system::error_code ignored;
        m_ws.next_layer().close(ignored);
    }

private:
    void fail() { ++g_failed; }

    void read()
    {
        m_buffer.clear();
        m_ws.async_read(m_buffer, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec)
                return;
            self->onMessage();
            self->read();
        });
    }

    void onMessage()
    {
        const auto data = m_buffer.cdata();
        const std::string_view text(static_cast<const char *>(data.data()), data.size());
        const int type = OrvJsonDocument::fromJson(text).object()["type"].toInt();
        if (type == 1) {
            if (!m_gotSignal) {
                m_gotSignal = true;
                ++g_subscribed;
            }
            ++g_signals;
        } else if (type == 2) {
            ++g_updates;
            send(R"({"type":4})");
        } else if (type == 10) {
            ++g_initialised;
            send(m_subscribe);
            send(R"({"type":4})");
        }
    }

    void send(std::string text)
    {
        m_out.push_back(std::move(text));
        if (m_out.size() == 1)
            writeNext();
    }
    void writeNext()
    {
        m_ws.async_write(boost::asio::buffer(m_out.front()),
                         [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                             if (ec)
                                 return;
                             self->m_out.pop_front();
                             if (!self->m_out.empty())
                                 self->writeNext();
                         });
    }

    websocket::stream<tcp::socket> m_ws;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_out;
    const std::string m_subscribe;
    bool m_gotSignal = false;
};

// Waits (politely: this is the benchmark's thread, not the host's) until
// `done` holds or `timeout` passes.
template<typename Condition>
bool waitFor(Condition done, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

OrvWebSocketSettings settingsFor(int clients)
{
    OrvWebSocketSettings settings;
    settings.maximumConnections = std::size_t(clients) + 16;
    settings.maximumHandshakesPerPeer = 0; // every client comes from 127.0.0.1
    return settings;
}

struct Host
{
    Fan fan;
    OrvParlon channel;
    OrvParlonWebSocketServer server;
    long long next = 0;

    // Room for every client: the default connection limit is below the
    // numbers measured here.
    explicit Host(int clients) : server(&channel, settingsFor(clients))
    {
        channel.registerObject(OrvString("fan"), &fan);
        server.listen();
    }

    void emitRound(int round, int burst)
    {
        static const OrvString s("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_");
        fan.setValue(round);
        for (int i = 0; i < burst; ++i)
            fan.tick(int(next++), s);
    }
};

} // namespace

int main(int argc, char **argv)
{
    int clients = 1000;
    int rounds = 30;
    int burst = 20;
    const CommandLine line{
        "fanout_bench",
        "Sends bursts of a signal to many subscribed WebSocket clients and reports the time\n"
        "until every client has them.",
        {
            {"--clients", "N", "subscribed clients (default 1000)", readInteger(clients, 1, 100000)},
            {"--rounds", "N", "bursts to send (default 30)", readInteger(rounds, 1, 100000)},
            {"--burst", "N", "signals per burst (default 20)", readInteger(burst, 1, 100000)},
        },
    };
    if (const std::optional<int> status = readCommandLine(argc, argv, line))
        return *status;
    // Each client takes two descriptors, its own and the server's.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    OrvThread hostThread;
    hostThread.start();
    Host *host = runOn(hostThread, [clients] { return new Host(clients); });
    const std::uint16_t port = runOn(hostThread, [host] { return host->server.serverPort(); });
    const int tickIndex = Fan::staticMetaObject().indexOfSignal("tick(int,OrvString)");
    const std::string subscribe = R"({"type":7,"object":"fan","signal":)" + std::to_string(tickIndex) + "}";

    boost::asio::io_context clientLoop;
    auto work = boost::asio::make_work_guard(clientLoop);
    std::thread clientThread([&] { clientLoop.run(); });
    // Every way out (a failure too) stops the client loop and joins its thread.
    struct Joiner
    {
        boost::asio::io_context &loop;
        std::thread &thread;
        ~Joiner()
        {
            loop.stop();
            if (thread.joinable())
                thread.join();
        }
    } joiner{clientLoop, clientThread};
    // In batches that stay below the server's limit on handshakes in progress.
    constexpr int batch = 200;
    std::vector<std::shared_ptr<Client>> all;
    for (int first = 0; first < clients; first += batch) {
        const int end = std::min(clients, first + batch);
        boost::asio::post(clientLoop, [&, first, end] {
            for (int i = first; i < end; ++i) {
                all.push_back(std::make_shared<Client>(clientLoop, subscribe));
                all.back()->start(port);
            }
        });
        if (!waitFor([&] { return g_initialised.load() + g_failed.load() >= end; })) {
            std::fprintf(stderr, "fanout_bench: %d of %d clients initialised\n", g_initialised.load(), end);
            return 1;
        }
    }

    // Until every client is subscribed: its connectToSignal is not answered.
    int warmup = 0;
    const bool ready = waitFor([&] {
        runOn(hostThread, [&] {
            host->emitRound(--warmup, 1);
            return 0;
        });
        return g_subscribed.load() + g_failed.load() >= clients;
    });
    if (!ready || g_failed.load() > 0) {
        std::fprintf(stderr, "fanout_bench: %d of %d clients subscribed, %d failed\n", g_subscribed.load(), clients,
                     g_failed.load());
        return 1;
    }
    // Let the warm-up's deliveries drain before counting.
    for (long long seen = -1; seen != g_signals.load();) {
        seen = g_signals.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "warm-up: %d emissions, %lld signals\n", -warmup, g_signals.load());

    // Each round costs the host something per client whatever its burst (the
    // property update, the client's idle message, one socket write), and
    // something per signal. Rounds of one signal, then rounds of `burst`, tell
    // the two apart, so the figure per signal does not depend on --burst.
    struct Phase
    {
        double cpu = 0;
        double user = 0;
        double seconds = 0;
        long long signals = 0;
        long long updates = 0;
    };
    int roundNumber = 0;
    const auto runPhase = [&](int signalsPerRound) -> std::optional<Phase> {
        const long long signalsBefore = g_signals.load();
        const long long updatesBefore = g_updates.load();
        const double cpuBefore = runOn(hostThread, [] { return threadCpuSeconds(); });
        const double userBefore = runOn(hostThread, [] { return threadUserSeconds(); });
        const auto start = std::chrono::steady_clock::now();
        for (int round = 1; round <= rounds; ++round) {
            ++roundNumber;
            runOn(hostThread, [&] {
                host->emitRound(roundNumber, signalsPerRound);
                return 0;
            });
            // Every signal, and the property update of this round's change.
            const long long expected = signalsBefore + (long long)round * signalsPerRound * clients;
            const long long expectedUpdates = updatesBefore + (long long)round * clients;
            if (!waitFor([&] { return g_signals.load() >= expected && g_updates.load() >= expectedUpdates; })) {
                std::fprintf(
                    stderr,
                    "fanout_bench: deliveries stopped in round %d (%lld of %lld signals, %lld of %lld updates)\n",
                    round, g_signals.load() - signalsBefore, expected - signalsBefore, g_updates.load() - updatesBefore,
                    expectedUpdates - updatesBefore);
                return std::nullopt;
            }
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return Phase{runOn(hostThread, [] { return threadCpuSeconds(); }) - cpuBefore,
                     runOn(hostThread, [] { return threadUserSeconds(); }) - userBefore, elapsed.count(),
                     g_signals.load() - signalsBefore, g_updates.load() - updatesBefore};
    };
    const std::optional<Phase> single = burst > 1 ? runPhase(1) : std::optional<Phase>(Phase{});
    const std::optional<Phase> full = single ? runPhase(burst) : std::nullopt;
    if (!full)
        return 1;
    const long long deliveries = full->signals + full->updates;
    std::printf("fanout: %d clients, %d rounds of %d signals and 1 property change\n", clients, rounds, burst);
    std::printf("deliveries %lld (signals %lld, property updates %lld) in %.3f s\n", deliveries, full->signals,
                full->updates, full->seconds);
    std::printf("host thread CPU %.3f s: %.3f us per delivered message (depends on --burst)\n", full->cpu,
                deliveries ? full->cpu * 1e6 / double(deliveries) : 0.0);
    if (burst > 1) {
        const double perSignal = (full->cpu - single->cpu) / double(full->signals - single->signals);
        const double perClientRound = (single->cpu - perSignal * double(single->signals)) / (double(rounds) * clients);
        std::printf("host thread CPU %.3f us per signal delivered, %.3f us per client and round "
                    "(its property update and socket write)\n",
                    perSignal * 1e6, perClientRound * 1e6);
        // The user part per signal is what must not grow with the number of
        // clients (nothing per emission but the writes).
        const double userPerSignal = (full->user - single->user) / double(full->signals - single->signals);
        std::printf("host thread user CPU %.3f us per signal delivered\n", userPerSignal * 1e6);
    }

    for (const auto &client : all)
        boost::asio::post(clientLoop, [client] { client->close(); });
    work.reset();
    runOn(hostThread, [host] {
        delete host;
        return 0;
    });
    clientLoop.stop();
    clientThread.join();
    hostThread.quit();
    hostThread.wait();
    return 0;
}
