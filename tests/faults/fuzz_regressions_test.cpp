// The inputs kept from fuzzing, replayed through the fuzz targets in the
// normal build: each once crashed, hung, leaked, showed undefined behaviour or
// broke a target's check. A target that fails its check aborts the test
// program with "fuzz check failed: ..." on standard error; under the
// sanitizer build, the sanitizers report the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;  // directory under fuzz/regressions
  int (*run)(const std::uint8_t*, std::size_t);
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

std::vector<fs::path> keptInputs(const char* target) {
  std::vector<fs::path> inputs;
  const fs::path directory = fs::path(POINTSNOW_FUZZ_REGRESSIONS) / target;
  if (!fs::is_directory(directory)) return inputs;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, ReplayWithoutFault) {
  const std::vector<fs::path> inputs = keptInputs(GetParam().name);
  if (inputs.empty()) GTEST_SKIP() << "no kept inputs for " << GetParam().name;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const std::string bytes = testing::readFile(input);
    EXPECT_EQ(0, GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         ::testing::Values(Target{"free_format", fuzz::fuzzFreeFormat},
                                           Target{"startup", fuzz::fuzzStartUp}, Target{"coltab", fuzz::fuzzColtab},
                                           Target{"state", fuzz::fuzzStateFile},
                                           Target{"members", fuzz::fuzzMembers},
                                           Target{"observations", fuzz::fuzzObservations},
                                           Target{"member_cells", fuzz::fuzzMemberCells}),
                         [](const ::testing::TestParamInfo<Target>& target) { return std::string(target.param.name); });

}  // namespace
}  // namespace pointsnow
