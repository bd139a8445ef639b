// runEnsemble as a library caller uses it: one parsed forcing per forcing
// file whatever the number of members or the spelling of its name, the same
// rows on any number of threads, the stop flag and the progress calls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "pointsnow/ensemble.hpp"
#include "tests/ensemble/ensemble_support.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::copyDeck;
using testing::recordedDeck;
using testing::ScratchDir;
using testing::writeFile;

TEST(EnsembleDecks, MembersSharingAForcingFileShareOneParsedCopy) {
  ScratchDir dir;
  copyDeck(recordedDeck("reference", "forest_dt3_rad0_cond2"), dir / "a");
  copyDeck(recordedDeck("reference", "forest_dt3_rad0_cond2"), dir / "b");
  // Deck b reads a's forcing file through a link; deck c through another spelling.
  fs::remove(dir / "b" / "forcing.dat");
  fs::create_symlink(dir / "a" / "forcing.dat", dir / "b" / "forcing.dat");
  copyDeck(dir / "a", dir / "c");
  writeFile(dir / "c" / "control.dat", "../a/forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n0\n");
  std::string members = "member,control,snowDensity\n";
  for (int n = 0; n < 50; ++n) {
    members += testing::memberName(n) + "," +
               std::string(n % 3 == 0   ? ""
                           : n % 3 == 1 ? "b/control.dat"
                                        : "c/control.dat") +
               "," + std::to_string(300 + n / 3) + "\n";
  }
  writeFile(dir / "members.csv", members);

  ForcingCache cache;
  const SharedDeck base = loadSharedDeck((dir / "a" / "control.dat").string(), cache);
  std::vector<Member> list = parseMembers(readMembersFile((dir / "members.csv").string()));
  loadMemberDecks(list, cache);
  EXPECT_EQ(1u, cache.size());
  for (const Member& member : list) {
    if (member.deck != nullptr) {
      EXPECT_EQ(base.forcing.get(), member.deck->forcing.get()) << member.name;
    }
  }
  EXPECT_EQ(list[1].deck.get(), list[4].deck.get());  // one deck per control file
  const std::vector<MemberSummary> rows = runEnsemble(base, list, {});
  ASSERT_EQ(50u, rows.size());
  for (const MemberSummary& row : rows) EXPECT_EQ(MemberStatus::ok, row.status) << row.message;
  // The same deck by any route gives the same numbers: members 3k to 3k + 2
  // share a density.
  const auto numbers = [&](std::size_t n) {
    const std::string text = summaryCsv({rows[n]}, false);
    return text.substr(text.find(",ok,"));
  };
  for (std::size_t n = 0; n < rows.size(); n += 3) {
    EXPECT_EQ(numbers(n), numbers(n + 1)) << n;
    if (n + 2 < rows.size()) {
      EXPECT_EQ(numbers(n), numbers(n + 2)) << n;
    }
  }
}

TEST(EnsembleThreads, RowsDoNotDependOnTheNumberOfThreads) {
  ScratchDir dir;
  copyDeck(recordedDeck("reference", "forest_spring_rad2"), dir / "forest");
  copyDeck(recordedDeck("reference", "slope_south_ground3_cond1"), dir / "slope");
  std::string members = "member,control,canopyCover,leafAreaIndex,snowDensity\n";
  for (int n = 0; n < 40; ++n) {
    members += testing::memberName(n) + "," + (n % 2 ? "slope/control.dat" : "") + "," + std::to_string(0.02 * n) +
               "," + (n % 7 == 3 ? "0" : "") + "," + (n == 17 ? "-1" : "") + "\n";
  }
  writeFile(dir / "members.csv", members);
  ForcingCache cache;
  const SharedDeck base = loadSharedDeck((dir / "forest" / "control.dat").string(), cache);
  std::vector<Member> list = parseMembers(readMembersFile((dir / "members.csv").string()));
  // Decks left for runEnsemble to load.
  EnsembleOptions options;
  options.threads = 1;
  const std::string one = summaryCsv(runEnsemble(base, list, options), false);
  for (const unsigned threads : {2u, 7u, 64u}) {
    options.threads = threads;
    EXPECT_EQ(one, summaryCsv(runEnsemble(base, list, options), false)) << threads << " threads";
  }
  EXPECT_NE(std::string::npos, one.find("\nm17,failed,"));
}

TEST(EnsembleThreads, NoMemberStartsAfterTheStopFlagAndProgressCountsEveryMemberRun) {
  ScratchDir dir;
  copyDeck(recordedDeck("reference", "forest_daily_loaded"), dir / "deck");
  std::string members = "member,snowDensity\n";
  for (int n = 0; n < 30; ++n) members += testing::memberName(n) + "," + std::to_string(300 + n) + "\n";
  writeFile(dir / "members.csv", members);
  ForcingCache cache;
  const SharedDeck base = loadSharedDeck((dir / "deck" / "control.dat").string(), cache);
  const std::vector<Member> list = parseMembers(readMembersFile((dir / "members.csv").string()));

  std::atomic<bool> stop{false};
  std::vector<std::size_t> calls;
  EnsembleOptions options;
  options.threads = 4;
  options.stop = &stop;
  options.progress = [&](std::size_t done, std::size_t total) {
    calls.push_back(done);  // one call at a time
    EXPECT_EQ(30u, total);
    if (done == 10) stop = true;
  };
  const std::vector<MemberSummary> rows = runEnsemble(base, list, options);
  std::size_t ok = 0;
  for (const MemberSummary& row : rows) {
    if (row.status == MemberStatus::ok) {
      ++ok;
    } else {
      EXPECT_EQ(MemberStatus::interrupted, row.status);
      EXPECT_EQ(0, row.steps);
    }
  }
  EXPECT_GE(ok, 10u);
  EXPECT_LE(ok, 13u);  // those running when the flag was set finish
  EXPECT_EQ(ok, calls.size());
  for (std::size_t n = 0; n < calls.size(); ++n) EXPECT_EQ(n + 1, calls[n]);

  stop = true;
  for (const MemberSummary& row : runEnsemble(base, list, options)) EXPECT_EQ(MemberStatus::interrupted, row.status);
}

// With stopRuns a member running ends at its next record: interrupted, with
// the steps it ran; the members that finished before keep their rows.
TEST(EnsembleThreads, StopRunsEndsTheMembersRunningAtTheirNextRecord) {
  ScratchDir dir;
  copyDeck(recordedDeck("reference", "forest_daily_loaded"), dir / "deck");
  writeFile(dir / "members.csv", "member,snowDensity\na,300\nb,400\n");
  ForcingCache cache;
  const SharedDeck base = loadSharedDeck((dir / "deck" / "control.dat").string(), cache);
  const std::vector<Member> list = parseMembers(readMembersFile((dir / "members.csv").string()));
  std::atomic<bool> stopRuns{false};
  EnsembleOptions options;
  options.threads = 1;
  options.stopRuns = &stopRuns;
  options.progress = [&](std::size_t, std::size_t) { stopRuns = true; };  // after the first member
  const std::vector<MemberSummary> rows = runEnsemble(base, list, options);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(MemberStatus::ok, rows[0].status);
  EXPECT_GT(rows[0].steps, 0);
  EXPECT_EQ(MemberStatus::interrupted, rows[1].status);
  EXPECT_EQ(0, rows[1].steps);
  EXPECT_EQ("interrupted after 0 steps: the ensemble was interrupted while this member ran", rows[1].message);
}

TEST(EnsembleThreads, ThreadsAreTheCoresOrTheRequestAndNeverMoreThanTheMembers) {
  EXPECT_EQ(3u, ensembleThreads(3, 100));
  EXPECT_EQ(2u, ensembleThreads(8, 2));
  EXPECT_EQ(1u, ensembleThreads(0, 1));
  EXPECT_EQ(1u, ensembleThreads(4, 0));
  EXPECT_GE(ensembleThreads(0, 100000), 1u);
}

}  // namespace
}  // namespace pointsnow
