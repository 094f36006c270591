// corvessa bridge end to end. Two network namespaces joined by a veth pair:
// bridge publish in one, bridge subscribe in the other. This process stays
// outside both and, since the machine's shared memory is the same
// everywhere, plays the server on the source block (each frame's timestamp
// is the instant of its publication, CLOCK_MONOTONIC microseconds) and waits
// on the mirror: a frame's latency is the instant the mirror had it less its
// timestamp. Needs root, for the namespaces.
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

// The namespaces and the link (TEST-NET-2 addresses, only inside them).
bool CreateNetwork() {
  const std::string& a = kNamespaces[0];
  const std::string& b = kNamespaces[1];
  return Shell("ip netns add " + a) && Shell("ip netns add " + b) &&
         Shell("ip -n " + a + " link add " + kInterfaces[0] + " type veth peer name " +
               kInterfaces[1] + " netns " + b) &&
         Shell("ip -n " + a + " address add 198.51.100.1/24 dev " + kInterfaces[0]) &&
         Shell("ip -n " + b + " address add 198.51.100.2/24 dev " + kInterfaces[1]) &&
         Shell("ip -n " + a + " link set " + kInterfaces[0] + " up") &&
         Shell("ip -n " + b + " link set " + kInterfaces[1] + " up") &&
         // DDS wakes its receive threads through packets to its own address.
         Shell("ip -n " + a + " link set lo up") && Shell("ip -n " + b + " link set lo up");
}

void DeleteNetwork() {
  for (const std::string& name : kNamespaces) Shell("ip netns delete " + name + " 2>/dev/null");
}

// A program inside namespace `side`, its output into the file `output`;
// killed when this process ends.
class Process {
 public:
  Process(int side, const std::vector<std::string>& command, const std::string& output) {
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string cyclone =
        "CYCLONEDDS_URI=<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface "
        "name=\"" + kInterfaces[side] + "\"/></Interfaces></General></Domain></CycloneDDS>";
    putenv(const_cast<char*>(cyclone.c_str()));
    std::freopen(output.c_str(), "w", stdout);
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

// Publishes `frames` frames on the block of `connection`, one every
// `periodNs`, each stamped with the instant of its publication.
void PublishFrames(const std::string& connection, int64_t frames, uint64_t periodNs) {
  corvessa::Block block;
  if (block.Open(connection.c_str()) != corvessa::kOk) return;
  const corvessa::Point points[2] = {{320, 240, 0}, {100, 200, 0}};
  uint64_t due = MonotonicNs();
  for (int64_t frame = 0; frame < frames; ++frame) {
    due += periodNs;
    const timespec at{time_t(due / 1'000'000'000u), long(due % 1'000'000'000u)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    block.Publish(MonotonicNs() / 1000, points);
  }
}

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

// The number after `label` in the file `path`, 0 when there is none.
double NumberAfter(const std::string& path, const std::string& label) {
  std::ifstream file(path);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  const size_t at = text.find(label);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + label.size());
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Arguments: frames per second, seconds measured.
void BM_BridgeLatency(benchmark::State& state) {
  const auto fps = state.range(0);
  const auto seconds = state.range(1);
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
  const std::string source = "bridge-bench-" + kTag + "-" + std::to_string(fps);
  const std::string mirror = source + "-mirror";
  const std::string domain = std::to_string(getpid() % 200 + 1);
  const int64_t frames = fps * seconds;
  std::vector<double> latenciesUs;
  size_t read = 0;  // frames the reader of the mirror saw
  size_t lost = 0;
  double publisherCpu = 0;
  double subscriberCpu = 0;
  const std::string subscriberOutput = "/tmp/" + mirror + ".subscribe";
  const std::string publisherOutput = "/tmp/" + mirror + ".publish";
  for (auto _ : state) {
    corvessa::Block keepOpen;  // the source block outlives every handle of the run
    keepOpen.Open(source.c_str());
    std::map<uint64_t, uint64_t> remote;
    {
      Process subscriber(1,
                         {CORVESSA_TOOL_PATH, "bridge", "subscribe", "corvessa/points", "--as",
                          mirror, "--domain", domain},
                         subscriberOutput);
      Process publisher(0, {CORVESSA_TOOL_PATH, "bridge", "publish", source, "--domain", domain},
                        publisherOutput);
      std::this_thread::sleep_for(std::chrono::seconds(2));  // discovery
      const double publisherBefore = publisher.CpuSeconds();
      const double subscriberBefore = subscriber.CpuSeconds();
      const uint64_t until = MonotonicNs() + uint64_t(seconds) * 1'000'000'000u + 500'000'000u;
      std::thread remoteWaiter([&] { remote = Arrivals(mirror, until); });
      PublishFrames(source, frames, uint64_t(1'000'000'000 / fps));
      remoteWaiter.join();
      publisherCpu = 100 * (publisher.CpuSeconds() - publisherBefore) / double(seconds);
      subscriberCpu = 100 * (subscriber.CpuSeconds() - subscriberBefore) / double(seconds);
    }  // both bridges end on SIGTERM and say what they carried
    for (const auto& [timestamp, at] : remote) {
      latenciesUs.push_back(double(at) * 1e-3 - double(timestamp));
    }
    read = remote.size();
    lost = size_t(frames) - std::min(size_t(frames), read);
  }
  // Where frames went missing: the publisher never saw them (its wake came
  // after the next frame), DDS dropped them (gaps in the frame counter), or
  // the reader of the mirror never saw them.
  const double sent = NumberAfter(publisherOutput, "published ");
  const double mirrored = NumberAfter(subscriberOutput, "mirrored ");
  state.counters["not_sent"] = double(frames) - sent;
  state.counters["dropped_dds"] = NumberAfter(subscriberOutput, " frames, ");
  state.counters["not_read"] = mirrored - double(read);
  std::remove(subscriberOutput.c_str());
  std::remove(publisherOutput.c_str());
  DeleteNetwork();
  state.counters["frames"] = double(frames);
  state.counters["lost"] = double(lost);
  state.counters["p50_us"] = Percentile(latenciesUs, 0.5);
  state.counters["p99_us"] = Percentile(latenciesUs, 0.99);
  state.counters["max_us"] = Percentile(latenciesUs, 1.0);
  state.counters["publish_cpu_pct"] = publisherCpu;
  state.counters["subscribe_cpu_pct"] = subscriberCpu;
}
BENCHMARK(BM_BridgeLatency)
    ->ArgNames({"fps", "seconds"})
    ->Args({30, 20})
    ->Args({500, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
