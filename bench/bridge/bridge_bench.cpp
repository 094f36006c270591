// corvessa bridge end to end. Two network namespaces joined by a veth pair:
// corvessa-server on the simulated sensor and bridge publish in one, bridge
// subscribe in the other. This process stays outside both and, since the
// machine's shared memory is the same everywhere, waits on the source block
// and on the mirror at once: the latency of a frame is the instant the
// mirror had it less the instant the source had it (both CLOCK_MONOTONIC).
// Needs root, for the namespaces.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvessa.hpp"

namespace {

const std::string kTag = std::to_string(getpid() % 10'000'000);
const std::string kNamespaces[2] = {"cvb-" + kTag + "-a", "cvb-" + kTag + "-b"};
const std::string kInterfaces[2] = {"cvb" + kTag + "a", "cvb" + kTag + "b"};

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The namespaces and the link (TEST-NET-1 addresses, only inside them).
bool CreateNetwork() {
  const std::string& a = kNamespaces[0];
  const std::string& b = kNamespaces[1];
  return Shell("ip netns add " + a) && Shell("ip netns add " + b) &&
         Shell("ip -n " + a + " link add " + kInterfaces[0] + " type veth peer name " +
               kInterfaces[1] + " netns " + b) &&
         Shell("ip -n " + a + " address add 192.0.2.1/24 dev " + kInterfaces[0]) &&
         Shell("ip -n " + b + " address add 192.0.2.2/24 dev " + kInterfaces[1]) &&
         Shell("ip -n " + a + " link set " + kInterfaces[0] + " up") &&
         Shell("ip -n " + b + " link set " + kInterfaces[1] + " up") &&
         // DDS wakes its receive threads through packets to its own address.
         Shell("ip -n " + a + " link set lo up") && Shell("ip -n " + b + " link set lo up");
}

void DeleteNetwork() {
  for (const std::string& name : kNamespaces) Shell("ip netns delete " + name + " 2>/dev/null");
}

// A program inside namespace `side`, its output discarded; killed when this
// process ends.
class Process {
 public:
  Process(int side, const std::vector<std::string>& command) {
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string cyclone =
        "CYCLONEDDS_URI=<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface "
        "name=\"" + kInterfaces[side] + "\"/></Interfaces></General></Domain></CycloneDDS>";
    putenv(const_cast<char*>(cyclone.c_str()));
    setenv("TELVARO_MODULE_PATH", CORVESSA_MODULE_DIR, 1);
    std::freopen("/dev/null", "w", stdout);
    std::vector<std::string> args = {"ip", "netns", "exec", kNamespaces[side]};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv("/usr/sbin/ip", argv.data());
    _exit(127);
  }
  ~Process() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // User and system CPU seconds so far.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string field;
    // utime and stime are fields 14 and 15; the name (field 2) has no blanks here.
    for (int i = 1; i < 14 && stat >> field;) ++i;
    double utime = 0;
    double stime = 0;
    stat >> utime >> stime;
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
};

// Arrival instants (ns) of each new frame of a block, by timestamp, until
// `until` ns.
std::map<uint64_t, uint64_t> Arrivals(const std::string& connection, uint64_t until) {
  std::map<uint64_t, uint64_t> arrivals;
  corvessa::Block block;
  if (block.Open(connection.c_str()) != corvessa::kOk) return arrivals;
  corvessa::Snapshot frame{};
  block.Read(frame);
  while (MonotonicNs() < until) {
    if (block.WaitNewer(frame.timestamp, 200, frame) == corvessa::kOk) {
      arrivals.emplace(frame.timestamp, MonotonicNs());
    }
  }
  return arrivals;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Arguments: the sensor's fps and speed (frames per real second: their
// product), seconds measured.
void BM_BridgeLatency(benchmark::State& state) {
  const auto fps = state.range(0);
  const auto speed = state.range(1);
  const auto seconds = state.range(2);
  if (geteuid() != 0) {
    state.SkipWithError("needs root for the network namespaces");
    return;
  }
  DeleteNetwork();
  if (!CreateNetwork()) {
    state.SkipWithError("cannot create the network namespaces");
    DeleteNetwork();
    return;
  }
  const std::string rate = std::to_string(fps * speed);
  const std::string source = "synthetic:fps=" + std::to_string(fps) +
                             ",speed=" + std::to_string(speed) + ",seed=" + kTag + rate;
  const std::string mirror = "bridge-bench-" + kTag + "-" + rate;
  const std::string settings = "/tmp/bridge-bench-" + kTag + ".ini";
  std::ofstream(settings) << "[Timeouts]\nNoClientsExit=600000\n";
  const std::string domain = std::to_string(getpid() % 200 + 1);
  std::vector<double> latenciesUs;
  size_t lost = 0;
  size_t sent = 0;
  double publisherCpu = 0;
  double subscriberCpu = 0;
  for (auto _ : state) {
    Process server(0, {CORVESSA_SERVER_PATH, source, settings});
    Process subscriber(1, {CORVESSA_TOOL_PATH, "bridge", "subscribe", "corvessa/points", "--as",
                           mirror, "--domain", domain});
    Process publisher(0, {CORVESSA_TOOL_PATH, "bridge", "publish", source, "--domain", domain});
    std::this_thread::sleep_for(std::chrono::seconds(3));  // discovery, the analyzer warm
    const double publisherBefore = publisher.CpuSeconds();
    const double subscriberBefore = subscriber.CpuSeconds();
    const uint64_t until = MonotonicNs() + uint64_t(seconds) * 1'000'000'000u;
    std::map<uint64_t, uint64_t> remote;
    std::thread remoteWaiter([&] { remote = Arrivals(mirror, until + 100'000'000); });
    const std::map<uint64_t, uint64_t> local = Arrivals(source, until);
    remoteWaiter.join();
    publisherCpu = 100 * (publisher.CpuSeconds() - publisherBefore) / double(seconds);
    subscriberCpu = 100 * (subscriber.CpuSeconds() - subscriberBefore) / double(seconds);
    for (const auto& [timestamp, at] : local) {
      const auto found = remote.find(timestamp);
      if (found == remote.end()) {
        ++lost;
      } else {
        latenciesUs.push_back(double(found->second) * 1e-3 - double(at) * 1e-3);
      }
    }
    sent = local.size();
  }
  DeleteNetwork();
  std::remove(settings.c_str());
  state.counters["frames"] = double(sent);
  state.counters["lost"] = double(lost);
  state.counters["p50_us"] = Percentile(latenciesUs, 0.5);
  state.counters["p99_us"] = Percentile(latenciesUs, 0.99);
  state.counters["max_us"] = Percentile(latenciesUs, 1.0);
  state.counters["publish_cpu_pct"] = publisherCpu;
  state.counters["subscribe_cpu_pct"] = subscriberCpu;
}
BENCHMARK(BM_BridgeLatency)
    ->ArgNames({"fps", "speed", "seconds"})
    ->Args({30, 1, 20})   // a sensor's usual rate
    ->Args({50, 10, 10})  // 500 frames a second
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
