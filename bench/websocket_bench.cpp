// Round trips over one loopback WebSocket connection with 16 requests in
// flight: invokeMethod "add" answered by a channel, beside an echo over the
// same WebSocket stack (handshake, framing, JSON parse and write) with no
// channel behind it, which is the floor. The host runs on its own thread's
// loop, the client is a blocking Beast client on the benchmark's thread.
//
//   build/bench/websocket_bench [--benchmark_repetitions=5]
// prints both rates and, at the end, the ratio channel / floor of their
// medians over all repetitions.
#include "transports/websocket/orvparlonwebsocketserver.h"
#include "transports/websocket/orvwebsocketserver.h"
#include "transports/websocket/orvwebsocketsession.h"

#include "channel/orvparlon.h"
#include "platform/json/orvjson.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int requestsInFlight = 16;

class Calculator : public OrvObject
{
    ORV_OBJECT(Calculator, OrvObject)

public:
    int add(int a, int b) { return a + b; }
};

} // namespace

ORV_REFLECT(Calculator).slot<&Calculator::add>("add", {"a", "b"});

namespace {

// Runs `function` on `thread` and waits for it.
template<typename F>
auto runOn(OrvThread &thread, F function)
{
    std::packaged_task<decltype(function())()> task(std::move(function));
    auto result = task.get_future();
    thread.post([&task] { task(); });
    return result.get();
}

// The host side: a channel with a "calc" object behind a WebSocket server.
struct ChannelHost
{
    Calculator calculator;
    OrvParlon channel;
    OrvParlonWebSocketServer server{&channel};

    ChannelHost()
    {
        channel.registerObject(OrvString("calc"), &calculator);
        server.listen();
    }
    std::uint16_t port() const { return server.serverPort(); }
};

// The floor: every message parsed and written back, nothing else.
struct EchoHost
{
    OrvWebSocketServer server{OrvThread::currentThread()->ioContext()};

    EchoHost()
    {
        server.setSessionHandler([](std::shared_ptr<OrvWebSocketSession> session) {
            OrvWebSocketSession *raw = session.get();
            // The session keeps itself alive while it reads; it ends with the client.
            session->start(
                {.onMessage = [raw](const OrvJsonObject &message) { raw->sendMessage(message); }, .onClosed = [] {}});
        });
        server.listen();
    }
    std::uint16_t port() const { return server.serverPort(); }
};

class BlockingClient
{
public:
    explicit BlockingClient(std::uint16_t port) : m_ws(m_io)
    {
        const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
        m_ws.next_layer().connect(server);
        m_ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/");
        m_ws.text(true);
    }
    ~BlockingClient()
    {
        boost::system::error_code ignored;
        m_ws.close(boost::beast::websocket::close_code::normal, ignored);
    }

    void send(const std::string &text) { m_ws.write(boost::asio::buffer(text)); }
    std::string receive()
    {
        m_buffer.clear();
        m_ws.read(m_buffer);
        const auto data = m_buffer.cdata();
        return std::string(static_cast<const char *>(data.data()), data.size());
    }

private:
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws;
    boost::beast::flat_buffer m_buffer;
};

std::string addRequest(long long id)
{
    return R"({"type":6,"object":"calc","method":"add","args":[)" + std::to_string(id) + R"(,1],"id":)"
           + std::to_string(id) + "}";
}

// One benchmark iteration is one round trip; 16 stay in flight throughout.
template<typename Host>
void roundTrips(benchmark::State &state)
{
    OrvThread hostThread;
    hostThread.start();
    Host *host = runOn(hostThread, [] { return new Host; });
    const std::uint16_t port = runOn(hostThread, [host] { return host->port(); });
    {
        BlockingClient client(port);
        client.send(R"({"type":3,"id":0})");
        client.receive();

        long long next = 1;
        for (int i = 0; i < requestsInFlight; ++i)
            client.send(addRequest(next++));
        for (auto _ : state) {
            benchmark::DoNotOptimize(client.receive());
            client.send(addRequest(next++));
        }
        for (int i = 0; i < requestsInFlight; ++i)
            client.receive();
    }
    runOn(hostThread, [host] {
        delete host;
        return 0;
    });
    hostThread.quit();
    hostThread.wait();
    state.counters["round_trips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ChannelAddRoundTrip(benchmark::State &state) { roundTrips<ChannelHost>(state); }
BENCHMARK(BM_ChannelAddRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_EchoRoundTrip(benchmark::State &state) { roundTrips<EchoHost>(state); }
BENCHMARK(BM_EchoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints as the console does and keeps the rate of every repetition (the
// library reports only measured runs here, not its trial runs).
class RateCollector : public benchmark::ConsoleReporter
{
public:
    RateCollector() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto counter = run.counters.find("round_trips/s");
            if (counter == run.counters.end())
                continue;
            const std::string name = run.run_name.function_name;
            (name == "BM_ChannelAddRoundTrip" ? channel : echo).push_back(counter->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    static double median(std::vector<double> rates)
    {
        std::sort(rates.begin(), rates.end());
        const size_t n = rates.size();
        return n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
    }

    std::vector<double> channel;
    std::vector<double> echo;
};

} // namespace

int main(int argc, char **argv)
{
    if (!orvBenchmarkInitialize(argc, argv))
        return 2;
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!reporter.channel.empty() && !reporter.echo.empty()) {
        const double channel = RateCollector::median(reporter.channel);
        const double echo = RateCollector::median(reporter.echo);
        std::printf("channel add / echo floor: %.2f (medians of %zu and %zu runs: %.0f vs %.0f round trips/s)\n",
                    channel / echo, reporter.channel.size(), reporter.echo.size(), channel, echo);
    }
    benchmark::Shutdown();
    return 0;
}
