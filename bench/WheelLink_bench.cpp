// Speed figures of the wheel link against the in-process simulator on
// loopback. Each is printed beside an anchor measured in the same run:
//  - status round trip (GetGameState through the client's transport), median
//    and 99th percentile, against a bare TCP ping-pong of the same sizes;
//  - CPU of one polling connection's client thread per wall second, against
//    a bare thread that wakes every millisecond as the client thread does.
// Goals: round trip under 2 ms, under 0.5 % of a core per connection.

#include <benchmark/benchmark.h>
#include <SDL_timer.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "WheelSim.h"
#include "dvclient/TXmlRpcClient.h"
#include "dvclient/dvclient_drv.h"

using namespace std::chrono;

namespace {

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

void ReadExactly(int fd, char* buffer, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
    }
}

// Round trips of request bytes out and reply bytes back over a loopback TCP
// connection to an answering thread: the floor any HTTP exchange stands on.
std::vector<double> TcpPingPong(std::size_t request, std::size_t reply, int rounds) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread answerer([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> in(request), out(reply, 'x');
        for (int i = 0; i < rounds; ++i) {
            ReadExactly(fd, in.data(), in.size());
            ::send(fd, out.data(), out.size(), 0);
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::vector<char> out(request, 'y'), in(reply);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = steady_clock::now();
        ::send(fd, out.data(), out.size(), 0);
        ReadExactly(fd, in.data(), in.size());
        times.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    answerer.join();
    ::close(fd);
    ::close(listener);
    return times;
}

void BM_StatusRoundTrip(benchmark::State& state) {
    wheelsim::WheelSim sim;
    const int port = sim.start(0);
    dvclientdrv::TXmlRpcClient client("127.0.0.1", port);
    const dvclientdrv::TRpcValue flags(0);
    dvclientdrv::TRpcValue reply;
    client.execute("GetGameState", flags, reply, 1.0);  // connects
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = steady_clock::now();
        client.execute("GetGameState", flags, reply, 1.0);
        times.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    const std::size_t requestBytes = dvclientdrv::TXmlRpcClient::generateCall("GetGameState", flags).size() + 150;
    const std::vector<double> anchor = TcpPingPong(requestBytes, 2400, static_cast<int>(times.size()));
    const double median = Percentile(times, 0.5), p99 = Percentile(times, 0.99);
    const double anchorMedian = Percentile(anchor, 0.5), anchorP99 = Percentile(anchor, 0.99);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["anchor_median_us"] = anchorMedian;
    state.counters["anchor_p99_us"] = anchorP99;
    state.counters["median_ratio"] = median / anchorMedian;
    state.counters["p99_ratio"] = p99 / anchorP99;
}
BENCHMARK(BM_StatusRoundTrip)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// On-CPU nanoseconds of the thread named name, from the scheduler's account.
uint64_t ThreadCpuNs(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    uint64_t total = 0;
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream schedstat(base + "/schedstat");
        uint64_t ns = 0;
        schedstat >> ns;
        total += ns;
    }
    if (tasks) closedir(tasks);
    return total;
}

// Percent of a core the named thread used over seconds of wall time.
double CpuPercent(const std::string& name, double seconds) {
    const uint64_t before = ThreadCpuNs(name);
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(duration<double>(seconds));
    const double wall = duration<double>(steady_clock::now() - start).count();
    return (ThreadCpuNs(name) - before) * 1e-9 / wall * 100.0;
}

void BM_ConnectionCpu(benchmark::State& state) {
    wheelsim::WheelSim sim;
    const int port = sim.start(0);
    for (auto _ : state) {
        dvclientdrv::ThInst connection = dvclientdrv::Init("127.0.0.1", port, false);
        std::this_thread::sleep_for(2500ms);  // past the first poll
        const double client = CpuPercent("dvclient:Main", 5.0);
        const bool up = dvclientdrv::IsServerCommunicationOK(connection);
        dvclientdrv::Destroy(connection);

        std::atomic<bool> quit{false};
        std::thread idle([&] {
            pthread_setname_np(pthread_self(), "anchor:1ms");
            while (!quit) SDL_Delay(1);
        });
        const double anchor = CpuPercent("anchor:1ms", 5.0);
        quit = true;
        idle.join();

        state.counters["link_up"] = up;
        state.counters["cpu_percent_per_connection"] = client;
        state.counters["anchor_1ms_loop_percent"] = anchor;
        state.counters["cpu_ratio"] = anchor > 0 ? client / anchor : 0;
    }
}
BENCHMARK(BM_ConnectionCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
