// Many launches of one small bundle in a row: no growth in leftovers, in the
// launcher's open descriptors, or in what the user's temporary directory holds.
// Time per launch is printed (first and last part as a ratio), never asserted.
#include <chrono>
#include <cstdio>
#include <numeric>

#include "tests/reliability/ReliabilitySupport.h"

using pklrel::Field;
using pklrel::Scene;
using pklrel::Script;

namespace {

// Compares every launch with the first one and stops at the first deviation, so a failure names
// the launch where the growth began.
TEST(ReliabilitySoak, ManyLaunchesInARow) {
  PKLREL_REQUIRE_TOOLS();
  const long runs = pklrel::Scaled(100, 1000);
  Scene scene;
  std::string bundle =
      scene.MakeBundle("Soak", {{"run", Script("soak"), 0755}, {"lib/data.txt", "payload data\n"}},
                       "run", "rel.soak", "p");
  std::vector<double> seconds;
  // The reference values come from launch 0 and not from before the loop, so anything the first
  // launch sets up once and keeps does not count as growth.
  std::string firstFds;
  size_t firstEntries = 0;
  for (long i = 0; i < runs; ++i) {
    // The steady clock is not moved by changes of the system time. The measured span covers the
    // whole launch but none of the checks below.
    auto start = std::chrono::steady_clock::now();
    auto result = scene.Launch(bundle);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(result.status, 0) << "launch " << i << ": " << result.err;
    std::string fds = Field(scene.Report("soak"), "fds");
    ASSERT_FALSE(fds.empty()) << "launch " << i << " reported nothing";
    if (i == 0) {
      firstFds = fds;
      firstEntries = pklrel::Entries(scene.UserTemp()).size();
    }
    ASSERT_EQ(fds, firstFds) << "the launcher's open descriptors changed at launch " << i;
    ASSERT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << "after launch " << i << ": " << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
    ASSERT_EQ(pklrel::Entries(scene.UserTemp()).size(), firstEntries)
        << "the user's temporary directory grew at launch " << i << ": "
        << pklrel::Join(pklrel::Entries(scene.UserTemp()));
    // Without this, a launch that reported nothing could pass on the report of the one before it.
    unlink((scene.Out() + "/soak").c_str());
  }
  // At most a fifth of the launches, so the two parts never overlap: 1000 launches give 100 at
  // each end, 100 launches give 20. At least five launches are needed for a part that is not
  // empty.
  const size_t part = std::min<size_t>(100, seconds.size() / 5);
  double first = std::accumulate(seconds.begin(), seconds.begin() + part, 0.0) / part;
  double last = std::accumulate(seconds.end() - part, seconds.end(), 0.0) / part;
  std::printf(
      "[ figures  ] %ld launches; launcher descriptors %s; mean of first %zu %.2f ms, "
      "last %zu %.2f ms, ratio last/first %.3f\n",
      runs, firstFds.c_str(), part, first * 1000, part, last * 1000, last / first);
}

}  // namespace
