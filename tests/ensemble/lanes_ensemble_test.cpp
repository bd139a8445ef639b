// Members whose solvers evaluate their balances in vector lanes give the
// bits of the scalar path, member by member: every golden and reference deck
// with members that diverge (denser and lighter snow that melts out sooner or
// later, open and loaded canopies that take other branches and other numbers
// of iterations, calm air, a canopy without cover whose flat balance sends
// Newton's step to a value that is not a number and the solver to bisection,
// warmer and colder forcing, members the model stops and members that fail),
// each member's output file, console and summary row byte for byte, through
// runEnsemble on both paths and through pointsnow-ensemble with and without
// POINTSNOW_LANES=scalar. The whole test runs again with the C library's SSE2
// build (GLIBC_TUNABLES), whose powf the lanes then call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pointsnow/ensemble.hpp"
#include "tests/ensemble/ensemble_support.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;
using testing::copyDeck;
using testing::readFile;
using testing::recordedDeck;
using testing::ScratchDir;
using testing::writeFile;

constexpr const char* sse2LibraryTunable = "glibc.cpu.hwcaps=-AVX2";

bool underSse2Library() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::string_view(tunables) == sse2LibraryTunable;
}

struct RecordedDeck {
  const char* set;
  const char* name;
};

constexpr RecordedDeck decks[] = {
    {"golden", "open_rad0_cond4_dt1"},
    {"golden", "open_rad2_cond3_ground3_dt1"},
    {"golden", "open_rad3_cond0_dt6"},
    {"golden", "open_rad1_cond2_ground2_dt6"},
    {"golden", "forest_rad1_cond1_ground2_dt1"},
    {"golden", "forest_rad3_cond4_ground3_dt1"},
    {"golden", "forest_rad2_cond3_dt3"},
    {"golden", "forest_rad1_cond4_dt2"},
    {"golden", "forest_loaded_rad0_cond2_dt24"},
    {"golden", "forest_loaded_rad3_cond5_dt24"},
    {"golden", "forest_sparse_rad0_cond4_dt3"},
    {"golden", "forest_no_cover_rad1_cond4_dt1"},
    {"golden", "slope_north_forest_rad0_cond3_dt1"},
    {"golden", "slope_east_rad1_cond4_ground3_dt1"},
    {"golden", "slope_west_polar_rad0_cond2_dt1"},
    {"golden", "slope_south_forest_southern_rad2_dt1"},
    {"golden", "example_alpine_meadow"},
    {"golden", "example_conifer_forest"},
    {"reference", "forest_daily_loaded"},
    {"reference", "forest_dt3_rad0_cond2"},
    {"reference", "forest_spring_rad2"},
    {"reference", "freeformat_layout"},
    {"reference", "open_dt6_rad3_ground2"},
    {"reference", "open_hourly_rad1"},
    {"reference", "slope_south_ground3_cond1"},
};

// The members of every deck: a name and the cells of the columns below.
constexpr const char* memberColumns =
    "snowDensity,liquidHoldingCapacity,canopyCover,leafAreaIndex,maxRichardson,precipitationFactor,temperatureOffset,"
    "windFactor";
struct Variant {
  const char* name;
  const char* cells;
};
constexpr Variant variants[] = {
    {"as-is", ",,,,,,,"},       {"dense", "600,,,,,,,"},       {"light", "150,,,,,,,"}, {"dry", ",0,,,,,,"},
    {"open", ",,0,,,,,"},       {"leafless", ",,,0,,,,"},      {"thick", ",,1,6,,,,"},  {"unstable", ",,,,1,,,"},
    {"warm", ",,,,,0.3,4,"},    {"cold-windy", ",,,,,2,-6,3"}, {"calm", ",,,,,,,0"},    {"hot", ",,,,,,15,"},
    {"stops", "900,0.2,,,,,,"}, {"fails", "-1,,,,,,,"},
};

// The decks copied into `dir` and one members file with every variant of each.
void writeMembers(const fs::path& dir) {
  std::string members = std::string("member,control,") + memberColumns + "\n";
  for (const RecordedDeck& deck : decks) {
    copyDeck(recordedDeck(deck.set, deck.name), dir / deck.name);
    for (const Variant& variant : variants) {
      members += std::string(deck.name) + "-" + variant.name + "," + deck.name + "/control.dat," + variant.cells + "\n";
    }
  }
  writeFile(dir / "members.csv", members);
}

// Every file of two output folders: the same names, the same bytes.
void expectSameFiles(const fs::path& a, const fs::path& b) {
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(a)) {
    SCOPED_TRACE(entry.path().filename().string());
    ASSERT_TRUE(fs::exists(b / entry.path().filename()));
    EXPECT_TRUE(readFile(entry.path()) == readFile(b / entry.path().filename()));
    ++files;
  }
  EXPECT_EQ(files, static_cast<std::size_t>(std::distance(fs::directory_iterator(b), fs::directory_iterator())));
}

struct Counts {
  std::size_t ok = 0, stopped = 0, failed = 0, bisections = 0;
};

TEST(EnsembleLanes, EveryMemberGivesTheScalarBitsOnEveryPath) {
  ScratchDir dir;
  writeMembers(dir.path());
  ForcingCache cache;
  const SharedDeck base = loadSharedDeck((dir / decks[0].name / "control.dat").string(), cache);
  std::vector<Member> members = parseMembers(readMembersFile((dir / "members.csv").string()));
  loadMemberDecks(members, cache);

  for (const bool conserveMass : {false, true}) {
    SCOPED_TRACE(conserveMass ? "conserving mass" : "classic");
    std::string summaries[2];
    for (const bool lanes : {false, true}) {
      EnsembleOptions options;
      options.threads = 2;
      options.conserveMass = conserveMass;
      options.vectorLanes = lanes;
      options.outputsDir = (dir / (lanes ? "lanes" : "scalar")).string();
      fs::remove_all(options.outputsDir);
      fs::create_directories(options.outputsDir);
      const std::vector<MemberSummary> rows = runEnsemble(base, members, options);
      summaries[lanes ? 1 : 0] = summaryCsv(rows, false);
      if (!lanes) continue;
      Counts counts;
      for (const MemberSummary& row : rows) {
        counts.ok += row.status == MemberStatus::ok ? 1 : 0;
        counts.stopped += row.status == MemberStatus::stopped ? 1 : 0;
        counts.failed += row.status == MemberStatus::failed ? 1 : 0;
        const std::string console = readFile(fs::path(options.outputsDir) / (row.member + ".console"));
        counts.bisections += console.find("Bisection") != std::string::npos ? 1 : 0;
      }
      // The table reaches what it names: members that run through, that the
      // model stops, that fail, and that fall back to bisection.
      EXPECT_GT(counts.ok, std::size(decks) * 10);
      EXPECT_GT(counts.stopped, 0u);
      EXPECT_GE(counts.failed, std::size(decks));
      EXPECT_GT(counts.bisections, 10u);
    }
    EXPECT_TRUE(summaries[0] == summaries[1]);
    expectSameFiles(dir / "lanes", dir / "scalar");
  }
}

// pointsnow-ensemble as a user runs it: the lanes unless POINTSNOW_LANES=scalar,
// the same summary file and member files.
TEST(EnsembleLanes, TheProgramGivesTheSameFilesWithAndWithoutLanes) {
  ScratchDir dir;
  writeMembers(dir.path());
  const std::string base = std::string(decks[0].name) + "/control.dat";
  for (const char* lanes : {"POINTSNOW_LANES=scalar", "POINTSNOW_LANES=lanes"}) {
    const std::string name = std::string_view(lanes).ends_with("scalar") ? "scalar" : "lanes";
    const testing::ProgramResult result = testing::runProgram(
        "/usr/bin/env",
        {lanes, POINTSNOW_ENSEMBLE_PROGRAM, "--threads", "3", "--outputs", name, base, "members.csv", name + ".csv"},
        dir.path());
    EXPECT_EQ(1, result.status) << result.err;  // the members that stop or fail
  }
  EXPECT_TRUE(readFile(dir / "scalar.csv") == readFile(dir / "lanes.csv"));
  expectSameFiles(dir / "lanes", dir / "scalar");
}

// The tests above once more with the C library's SSE2 build of powf.
TEST(EnsembleLanes, TheTestsPassWithTheLibrarysSse2BuildToo) {
  if (underSse2Library()) GTEST_SKIP() << "this is the run under the library's SSE2 build";
  ScratchDir dir;
  const testing::ProgramResult result = testing::runProgram(
      "/usr/bin/env",
      {std::string("GLIBC_TUNABLES=") + sse2LibraryTunable, fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=EnsembleLanes.*:-EnsembleLanes.TheTestsPassWithTheLibrarysSse2BuildToo"},
      dir.path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 2 tests"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace pointsnow
