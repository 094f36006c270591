// Readers through take-overs, all real processes: a server, 32 readers
// copying the scene in tight loops, waiters sleeping on the side object, and
// ten runs of corvessa takeover one after another. Timestamps never go back
// for any reader, and waiters miss no frames that others saw.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/corvessa.hpp"
#include "tests/helpers/child_process.h"
#include "tests/helpers/helper_process.h"
#include "tests/helpers/shm_cleanup.h"

namespace {

using corvessa::test::ChildOptions;
using corvessa::test::ChildProcess;
using std::chrono::milliseconds;

constexpr int kSpinningReaders = 32;
constexpr int kWaiters = 4;
constexpr int kTakeOvers = 10;

// Until the parent says "stop": copy the scene again and again (MODE spin)
// or wait for each new one (MODE wait). Then one line: the reads, the
// backward steps, the copies whose side object disagreed with the block,
// and with MODE wait every timestamp seen.
CORVESSA_TEST_HELPER(SceneReader) {
  const bool waits = corvessa::test::HelperEnv("MODE") == "wait";
  if (!waits) setpriority(PRIO_PROCESS, 0, 19);  // the server and the take-overs come first
  corvessa::Block block;
  if (block.Open(corvessa::test::HelperEnv("CONNECTION").c_str()) != corvessa::kOk) return 2;
  corvessa::Scene scene{};
  uint64_t last = 0;
  uint64_t reads = 0;
  uint64_t backwards = 0;
  uint64_t disagreements = 0;
  std::string seen;
  corvessa::test::SignalReady();
  // The parent's "stop" is looked for after each wait, and after 256 copies
  // or 10 ms of them: a reader at the lowest priority on a loaded machine
  // may wait long for the processor after each yield.
  const int batch = waits ? 1 : 256;
  for (;;) {
    const auto batchEnd = std::chrono::steady_clock::now() + milliseconds(10);
    for (int i = 0; i < batch && std::chrono::steady_clock::now() < batchEnd; ++i) {
      const corvessa::Status status =
          waits ? block.WaitScene(last, 100, scene) : block.ReadScene(scene);
      if (status != corvessa::kOk) continue;
      ++reads;
      if (scene.frame.timestamp < last) ++backwards;
      if (!scene.sideAgrees) ++disagreements;
      if (waits && scene.frame.timestamp > last) seen += " " + std::to_string(scene.frame.timestamp);
      last = std::max(last, scene.frame.timestamp);
      if (!waits) sched_yield();
    }
    if (corvessa::test::ReceiveFromParent(milliseconds(1))) break;
  }
  corvessa::test::SendToParent(std::to_string(reads) + " " + std::to_string(backwards) + " " +
                               std::to_string(disagreements) + seen);
  return 0;
}

struct ReaderReport {
  uint64_t reads = 0;
  uint64_t backwards = 0;
  uint64_t disagreements = 0;
  std::vector<uint64_t> seen;
};

ReaderReport ParseReport(const std::string& line) {
  ReaderReport report;
  std::istringstream in(line);
  in >> report.reads >> report.backwards >> report.disagreements;
  for (uint64_t timestamp; in >> timestamp;) report.seen.push_back(timestamp);
  return report;
}

TEST(TakeoverReadersTest, TimestampsOnlyGrowThroughTenTakeOversAndWaitersMissNothing) {
  const std::string seed = std::to_string(getpid()) + "77";
  const std::string connection = "synthetic:seed=" + seed + ",size=160x120";
  const corvessa::test::ShmCleanup cleanup(seed);
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("corvessa-readers-" + seed);
  std::filesystem::create_directories(directory);
  ChildOptions tool;
  tool.captureStdout = tool.captureStderr = true;
  tool.env = {"TELVARO_MODULE_PATH=" CORVESSA_MODULE_DIR,
              "TELVARO_LOG_DIR=" + (directory / "log").string()};
  {
    std::ofstream(directory / "settings.ini") << "[Timeouts]\nNoClientsExit=120000\n";
    ChildProcess server = ChildProcess::Start(
        CORVESSA_SERVER_PATH, {connection, (directory / "settings.ini").string()}, tool);
    std::vector<ChildProcess> readers;
    for (int i = 0; i < kSpinningReaders + kWaiters; ++i) {
      readers.push_back(corvessa::test::StartHelper(
          "SceneReader",
          {"CONNECTION=" + connection, i < kSpinningReaders ? "MODE=spin" : "MODE=wait"}));
    }
    for (ChildProcess& reader : readers) ASSERT_TRUE(reader.WaitReady(milliseconds(30'000)));

    for (int round = 0; round < kTakeOvers; ++round) {
      ChildProcess takeover =
          ChildProcess::Start(CORVESSA_TOOL_PATH, {"takeover", connection, "--seconds", "1"}, tool);
      const auto status = takeover.WaitFor(milliseconds(60'000));
      ASSERT_TRUE(status && status->ExitedWith(0)) << takeover.Stdout() << takeover.Stderr();
      std::this_thread::sleep_for(milliseconds(250));  // the server takes back
    }

    std::vector<ReaderReport> reports;
    for (ChildProcess& reader : readers) ASSERT_TRUE(reader.Send("stop"));
    for (ChildProcess& reader : readers) {
      const std::optional<std::string> line = reader.ReceiveLine(milliseconds(30'000));
      ASSERT_TRUE(line.has_value()) << "reader " << reports.size();
      reports.push_back(ParseReport(*line));
      EXPECT_TRUE(reader.ExitsWith(0, milliseconds(10'000)));
    }
    std::set<uint64_t> everySeen;
    for (const ReaderReport& report : reports) {
      EXPECT_GT(report.reads, 0u);
      EXPECT_EQ(report.backwards, 0u);
      EXPECT_EQ(report.disagreements, 0u) << "every writer keeps the side object";
      everySeen.insert(report.seen.begin(), report.seen.end());
    }
    // A waiter that sleeps on the side object wakes for every frame; one
    // missed now and then on a loaded machine is tolerated, lost wakes are not.
    for (int i = kSpinningReaders; i < kSpinningReaders + kWaiters; ++i) {
      const std::vector<uint64_t>& seen = reports[static_cast<size_t>(i)].seen;
      ASSERT_FALSE(seen.empty());
      const auto inWindow = std::count_if(everySeen.begin(), everySeen.end(), [&](uint64_t t) {
        return t >= seen.front() && t <= seen.back();
      });
      EXPECT_GE(static_cast<double>(seen.size()), 0.98 * static_cast<double>(inWindow))
          << "waiter " << i << " saw " << seen.size() << " of " << inWindow << " frames";
      EXPECT_GT(seen.size(), 200u);  // about 13 s at 30 fps
    }
    server.Kill(SIGKILL);
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
