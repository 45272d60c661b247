// Calls over WebSocket with the connections' I/O on 0, 1, 2 and 4 threads of
// the server's own (OrvWebSocketSettings::ioThreads), in one run.
//
//   build/bench/iothreads_bench [--connections 8] [--seconds 3] [--in-flight 16] [--io-threads N]
//
// Each connection is a blocking Beast client on a thread of its own keeping
// `in-flight` invokeMethod "add" requests outstanding. The channel stays on
// the host thread whatever the setting. Printed per setting: calls/s, and
// how busy the host (publisher) thread was: its CPU time over the wall time,
// and the server's whole CPU per call: the process's CPU time less that of
// the client threads, so the I/O threads and their hand-offs count. Near
// 100 % the publisher's thread is the limit, and more I/O threads cannot help.
// The threads are named ("host", "client", the server's "orv-websocket"), so
// that `perf stat --per-thread -p PID` counts each kind's system calls apart.
#include "bench/benchsupport.h"
#include "transports/websocket/orvparlonwebsocketserver.h"

#include "channel/orvparlon.h"
#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

class Calculator : public OrvObject
{
    ORV_OBJECT(Calculator, OrvObject)

public:
    int add(int a, int b) { return a + b; }
};

} // namespace

ORV_REFLECT(Calculator).slot<&Calculator::add>("add", {"a", "b"});

namespace {

struct Host
{
    Calculator calculator;
    OrvParlon channel;
    OrvParlonWebSocketServer server;

    explicit Host(OrvWebSocketSettings settings) : server(&channel, std::move(settings))
    {
        channel.registerObject(OrvString("calc"), &calculator);
        server.listen();
    }
};

// The process's CPU time, user and kernel, all threads.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string addRequest(long long id)
{
    return R"({"type":6,"object":"calc","method":"add","args":[)" + std::to_string(id) + R"(,1],"id":)"
           + std::to_string(id) + "}";
}

// One connection: init, then `inFlight` calls outstanding until `stop`.
// `clientCpuNs` adds up the thread's own CPU time while `measuring` holds.
void client(std::uint16_t port, int inFlight, const std::atomic<bool> &measuring, const std::atomic<bool> &stop,
            std::atomic<long long> &answered, std::atomic<long long> &clientCpuNs)
{
    namespace websocket = boost::beast::websocket;
    pthread_setname_np(pthread_self(), "client"); // for per-thread counts (perf stat --per-thread)
    boost::asio::io_context io;
    websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws.text(true);
    boost::beast::flat_buffer buffer;
    ws.write(boost::asio::buffer(std::string(R"({"type":3,"id":0})")));
    ws.read(buffer);
    long long next = 1;
    for (int i = 0; i < inFlight; ++i)
        ws.write(boost::asio::buffer(addRequest(next++)));
    bool wasMeasuring = false;
    double measuredFrom = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        buffer.clear();
        ws.read(buffer);
        const bool now = measuring.load(std::memory_order_relaxed);
        if (now != wasMeasuring) {
            wasMeasuring = now;
            if (now)
                measuredFrom = threadCpuSeconds();
            else
                clientCpuNs.fetch_add((long long)((threadCpuSeconds() - measuredFrom) * 1e9));
        }
        if (now)
            answered.fetch_add(1, std::memory_order_relaxed);
        ws.write(boost::asio::buffer(addRequest(next++)));
    }
    if (wasMeasuring)
        clientCpuNs.fetch_add((long long)((threadCpuSeconds() - measuredFrom) * 1e9));
    for (int i = 0; i < inFlight; ++i) {
        buffer.clear();
        ws.read(buffer);
    }
    boost::system::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
}

} // namespace

int main(int argc, char **argv)
{
    int connections = 8;
    int seconds = 3;
    int inFlight = 16;
    int onlyThreads = -1;
    const CommandLine line{
        "iothreads_bench",
        "Measures calls per second over WebSocket with 0, 1, 2 and 4 I/O threads.",
        {
            {"--connections", "N", "client connections (default 8)", readInteger(connections, 1, 10000)},
            {"--seconds", "N", "seconds per setting (default 3)", readInteger(seconds, 1, 3600)},
            {"--in-flight", "N", "calls in flight per connection (default 16)", readInteger(inFlight, 1, 10000)},
            {"--io-threads", "N", "only this setting (default 0, 1, 2 and 4 in turn)", readInteger(onlyThreads, 0, 64)},
        },
    };
    if (const std::optional<int> status = readCommandLine(argc, argv, line))
        return *status;

    std::printf("%d connections x %d calls in flight, %d s per setting\n", connections, inFlight, seconds);
    std::printf("io threads   calls/s   host thread busy   host thread CPU us/call   server CPU us/call\n");
    std::vector<int> settingsRun{0, 1, 2, 4};
    if (onlyThreads >= 0)
        settingsRun = {onlyThreads};
    for (const int ioThreads : settingsRun) {
        OrvThread hostThread;
        hostThread.start();
        runOn(hostThread, [] { return pthread_setname_np(pthread_self(), "host"); });
        OrvWebSocketSettings settings;
        settings.ioThreads = ioThreads;
        Host *host = runOn(hostThread, [&] { return new Host(settings); });
        const std::uint16_t port = runOn(hostThread, [host] { return host->server.serverPort(); });

        std::atomic<bool> measuring{false};
        std::atomic<bool> stop{false};
        std::atomic<long long> answered{0};
        std::atomic<long long> clientCpuNs{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < connections; ++i)
            clients.emplace_back(client, port, inFlight, std::cref(measuring), std::cref(stop), std::ref(answered),
                                 std::ref(clientCpuNs));
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // warm-up

        const double cpuBefore = runOn(hostThread, [] { return threadCpuSeconds(); });
        const double processBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        measuring = true;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        measuring = false;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double cpu = runOn(hostThread, [] { return threadCpuSeconds(); }) - cpuBefore;
        const double processCpu = processCpuSeconds() - processBefore;
        stop = true;
        for (std::thread &t : clients)
            t.join();
        // The clients count from their first answer in the window to their
        // first after it: close to the window, on a busy machine not exactly.
        const double serverCpu = processCpu - double(clientCpuNs.load()) / 1e9;

        const double calls = double(answered.load());
        std::printf("%10d  %8.0f   %15.0f %%   %22.2f   %18.2f\n", ioThreads, calls / wall.count(),
                    100 * cpu / wall.count(), calls > 0 ? cpu * 1e6 / calls : 0.0,
                    calls > 0 ? serverCpu * 1e6 / calls : 0.0);
        runOn(hostThread, [host] {
            delete host;
            return 0;
        });
        hostThread.quit();
        hostThread.wait();
    }
    return 0;
}
