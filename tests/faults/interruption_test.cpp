// pointsnow stopped by SIGINT or SIGTERM in the middle of a long run, with
// real signals at random moments: the run ends after the step in progress,
// the output file holds whole records only (those of an uninterrupted run up
// to that step), the console names the last step and gives the total line,
// the exit status is 128 + the signal, and the saved state continued over the
// rest of the forcing gives, byte for byte, the uninterrupted run's output.
// A second signal ends the program at once, still on a whole record.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/run/deck.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

// The forcing header of a run continued from `state`: its start is the saved
// clock (the state's lines "year", "month", "day", "hour").
std::string headerAtSavedClock(const std::string& state) {
  std::string year, month, day, hour;
  for (const std::string& line : testing::lines(state)) {
    const std::vector<std::string> parts = testing::words(line);
    if (parts.size() < 2) continue;
    if (parts[0] == "year") year = parts[1];
    if (parts[0] == "month") month = parts[1];
    if (parts[0] == "day") day = parts[1];
    if (parts[0] == "hour") hour = parts[1];
  }
  return month + " " + day + " " + year + " " + hour + " 1 0 0 0 0 -9999\n0 4 1\n";
}

namespace fs = std::filesystem;
using testing::BackgroundProgram;
using testing::Deck;
using testing::lines;
using testing::readFile;
using testing::ScratchDir;
using testing::words;
using testing::writeFile;

constexpr int recordCount = 100000;  // hourly records: eleven years
constexpr int headerLines = 2;       // of the forcing file
constexpr int linesPerRecord = 3;    // of the output file
constexpr int valuesPerRecord = 67;

// A long hourly forcing in radiation option 0: a seasonal and daily cycle of
// air temperature with a random synoptic anomaly, storms, gusty wind, a daily
// temperature range. The records start on 1 October; one record per line.
std::vector<std::string> longRecords() {
  std::mt19937 random(20240615u);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<std::string> records;
  double anomaly = 0.0;    // (C)
  double dayRange = 10.0;  // (C)
  int stormHours = 0;
  double intensity = 0.0;  // (m/hr)
  for (int t = 0; t < recordCount; ++t) {
    const int hour = t % 24;
    const double day = t / 24.0 + 274.0;  // day of the year
    if (hour == 0) dayRange = 6.0 + 8.0 * uniform(random);
    anomaly = 0.98 * anomaly + 0.6 * gauss(random);
    const double Ta = 2.0 - 12.0 * std::cos(2.0 * M_PI * (day - 15.0) / 365.25) +
                      0.4 * dayRange * std::cos(2.0 * M_PI * (hour - 15) / 24.0) + anomaly;
    if (stormHours == 0 && uniform(random) < 0.012) {
      stormHours = 1 + static_cast<int>(12.0 * -std::log(1.0 - uniform(random)));
      intensity = 0.0003 + 0.0017 * uniform(random);
    }
    double P = 0.0;
    if (stormHours > 0) {
      --stormHours;
      P = intensity * (0.5 + uniform(random));
    }
    const double V = uniform(random) < 0.01 ? 0.0 : 0.4 + 4.0 * std::pow(uniform(random), 2.0);
    const double RH = std::min(1.0, std::max(0.3, 0.72 + (P > 0.0 ? 0.2 : 0.0) + 0.08 * gauss(random)));
    char line[128];
    std::snprintf(line, sizeof line, "%.3f %.7f %.2f %.3f %.2f 0 0 2 800\n", Ta, P, V, RH, dayRange);
    records.emplace_back(line);
  }
  return records;
}

std::string joined(const std::vector<std::string>& records, std::size_t from) {
  std::string text;
  for (std::size_t n = from; n < records.size(); ++n) text += records[n];
  return text;
}

Deck longDeck(const std::vector<std::string>& records) {
  Deck deck;
  deck.control = "forcing.dat\nout.dat\nparam.dat\nsite.dat\ntf.dat\n0\n";
  deck.tf =
      "0.8 2.4\n1 10.8\n2 13.0\n3 12.1\n4 11.0\n5 10.5\n6 10.2\n7 10.9\n8 11.3\n9 11.9\n10 12.0\n11 11.1\n12 10.4\n";
  deck.header = "10 1 2000 0 1 0 0 0 0 -9999\n0 4 1\n";
  deck.records = joined(records, 0);
  return deck;
}

struct Finished {
  int status = -1;
  std::string out;  // console
  std::string err;
  std::string output;  // the output file
};

Finished runInBackground(const ScratchDir& dir, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::chrono::microseconds, int>>& signals) {
  BackgroundProgram program(POINTSNOW_PROGRAM, args, dir.path(), dir / "console.txt", dir / "errors.txt");
  auto last = std::chrono::microseconds(0);
  for (const auto& [at, signalNumber] : signals) {
    std::this_thread::sleep_for(at - last);
    last = at;
    program.signal(signalNumber);
  }
  Finished finished;
  finished.status = program.wait();
  finished.out = readFile(dir / "console.txt");
  finished.err = readFile(dir / "errors.txt");
  finished.output = readFile(dir / "out.dat");
  return finished;
}

// The uninterrupted run of the deck, and how long it took.
struct Reference {
  std::string output;
  std::string lastConsoleLine;
  std::chrono::microseconds duration;
};

class InterruptedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    records_ = new std::vector<std::string>(longRecords());
    ScratchDir dir;
    longDeck(*records_).writeTo(dir);
    const auto start = std::chrono::steady_clock::now();
    const Finished whole = runInBackground(dir, {"control.dat"}, {});
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_EQ(0, whole.status) << whole.err;
    ASSERT_EQ(std::size_t{recordCount} * linesPerRecord, lines(whole.output).size());
    reference_ = new Reference{whole.output, lines(whole.out).back(),
                               std::chrono::duration_cast<std::chrono::microseconds>(stop - start)};
  }
  static void TearDownTestSuite() {
    delete records_;
    delete reference_;
  }

  // Random moments within the uninterrupted run's duration: from its first
  // twentieth (and 20 ms, past the program's own start) to seven tenths of it (later runs can be faster).
  std::chrono::microseconds randomMoment() {
    std::uniform_real_distribution<double> share(0.05, 0.7);
    const auto moment =
        std::chrono::microseconds(static_cast<long long>(share(moments_) * reference_->duration.count()));
    return std::max(moment, std::chrono::microseconds(20000));
  }

  static std::vector<std::string>* records_;
  static Reference* reference_;
  std::mt19937 moments_{std::random_device{}()};
};

std::vector<std::string>* InterruptedRun::records_ = nullptr;
Reference* InterruptedRun::reference_ = nullptr;

// The output file holds whole records only, those an uninterrupted run begins with.
void expectWholeRecordsOfTheRun(const std::string& output, const std::string& whole) {
  const std::size_t lineCount = lines(output).size();
  EXPECT_EQ(0u, lineCount % linesPerRecord) << "a record is cut: " << lineCount << " lines";
  EXPECT_TRUE(output.empty() || output.back() == '\n') << "the last record is cut";
  EXPECT_TRUE(whole.compare(0, output.size(), output) == 0) << "the records differ from those of the whole run";
}

// Date and hour of the last record of an output file, as the console writes them.
std::string lastRecordEnd(const std::string& output) {
  const std::vector<std::string> all = lines(output);
  const std::vector<std::string> first = words(all[all.size() - linesPerRecord]);
  return first[0] + " " + first[1] + " " + first[2] + " " + first[3];
}

std::string signalName(int signalNumber) { return signalNumber == SIGINT ? "SIGINT" : "SIGTERM"; }

TEST_F(InterruptedRun, EndsOnAWholeRecordAndItsSavedStateContinuesToTheSameOutput) {
  int interrupted = 0;
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto moment = randomMoment();
      SCOPED_TRACE(signalName(signalNumber) + " after " + std::to_string(moment.count()) + " us");
      ScratchDir dir;
      longDeck(*records_).writeTo(dir);
      const Finished first =
          runInBackground(dir, {"--save-state", "state.txt", "control.dat"}, {{moment, signalNumber}});
      expectWholeRecordsOfTheRun(first.output, reference_->output);
      if (first.status == 0) {
        EXPECT_EQ(reference_->output, first.output);  // the signal came after the run had ended
        continue;
      }
      ++interrupted;
      ASSERT_EQ(128 + signalNumber, first.status) << first.err;
      const std::size_t done = lines(first.output).size() / linesPerRecord;

      // The console: where the run stopped, then the total line of its last step.
      const std::vector<std::string> console = lines(first.out);
      ASSERT_GE(console.size(), 2u);
      const std::string saved =
          "the output file holds the steps run, \"state.txt\" the state to continue from "
          "(--start-state) with the records after it\n";
      if (done == 0) {  // the signal came during the start-up
        EXPECT_EQ(" Run interrupted before the first step", console[console.size() - 2]);
        EXPECT_EQ("pointsnow: interrupted by " + signalName(signalNumber) +
                      " before the first record of forcing.dat: " + saved,
                  first.err);
      } else {
        EXPECT_EQ(" Run interrupted after the step ending " + lastRecordEnd(first.output), console[console.size() - 2]);
        EXPECT_EQ(" TOTAL MASS BALANCE ERROR = " + words(lines(first.output).back()).front(), console.back());
        EXPECT_EQ("pointsnow: interrupted by " + signalName(signalNumber) + " after the record on line " +
                      std::to_string(done + headerLines) + " of forcing.dat: " + saved,
                  first.err);
      }

      // Continued from the saved state over the records after the last one run.
      Deck rest = longDeck(*records_);
      rest.records = joined(*records_, done);
      rest.header = headerAtSavedClock(readFile(dir / "state.txt"));
      std::error_code noOutputYet;  // a signal during the start-up can come before the output file is opened
      fs::rename(dir / "out.dat", dir / "first.dat", noOutputYet);
      rest.writeTo(dir);
      const testing::ProgramResult second =
          testing::runProgram(POINTSNOW_PROGRAM, {"--start-state", "state.txt", "control.dat"}, dir.path());
      ASSERT_EQ(0, second.status) << second.err;
      EXPECT_EQ(reference_->lastConsoleLine, lines(second.out).back());
      EXPECT_TRUE(readFile(dir / "first.dat") + readFile(dir / "out.dat") == reference_->output)
          << "the continued run differs from the uninterrupted one";
    }
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted: every one had ended before its signal";
}

TEST_F(InterruptedRun, ASecondSignalEndsTheProgramAtOnceOnAWholeRecord) {
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto moment = randomMoment();
      SCOPED_TRACE(signalName(signalNumber) + " twice after " + std::to_string(moment.count()) + " us");
      ScratchDir dir;
      longDeck(*records_).writeTo(dir);
      const Finished finished = runInBackground(dir, {"control.dat"}, {{moment, signalNumber}, {moment, signalNumber}});
      if (finished.status != 0) {
        EXPECT_EQ(128 + signalNumber, finished.status) << finished.err;
      }
      expectWholeRecordsOfTheRun(finished.output, reference_->output);
    }
  }
}

// A run without a state to save: the same ending, and nothing else written.
TEST_F(InterruptedRun, WithoutASavedStateOnlyTheOutputFileIsWritten) {
  const auto moment = randomMoment();
  SCOPED_TRACE("SIGTERM after " + std::to_string(moment.count()) + " us");
  ScratchDir dir;
  longDeck(*records_).writeTo(dir);
  const Finished finished = runInBackground(dir, {"control.dat"}, {{moment, SIGTERM}});
  expectWholeRecordsOfTheRun(finished.output, reference_->output);
  if (finished.status == 0) GTEST_SKIP() << "the run had ended before the signal";
  EXPECT_EQ(128 + SIGTERM, finished.status);
  // The signal may come during the start-up (which reads the whole forcing before the first step), as the
  // test of saved states allows too.
  if (finished.output.empty()) {
    EXPECT_EQ(0u, finished.err.find("pointsnow: interrupted by SIGTERM before the first record of forcing.dat"))
        << finished.err;
  } else {
    EXPECT_EQ(0u, finished.err.find("pointsnow: interrupted by SIGTERM after the record on line ")) << finished.err;
  }
  EXPECT_NE(std::string::npos, finished.err.find(": the output file holds the steps run\n")) << finished.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"console.txt", "control.dat", "errors.txt", "forcing.dat", "out.dat", "param.dat",
                                      "site.dat", "tf.dat"}),
            names);
}

// The output folder removed while the run writes into it: the records reach
// no name, and the run ends with status 3 and one line, not status 0.
TEST_F(InterruptedRun, AnOutputFolderRemovedDuringTheRunIsAFailedOutput) {
  ScratchDir dir;
  Deck deck = longDeck(*records_);
  deck.control = "forcing.dat\nresults/out.dat\nparam.dat\nsite.dat\ntf.dat\n0\n";
  deck.writeTo(dir);
  fs::create_directory(dir / "results");
  BackgroundProgram program(POINTSNOW_PROGRAM, {"control.dat"}, dir.path(), dir / "console.txt", dir / "errors.txt");
  std::error_code ignored;
  // As soon as the first block of records (a hundredth of the run) reaches the file.
  bool written = false;
  for (int look = 0; look < 20000 && !written; ++look) {
    written = fs::file_size(dir / "results" / "out.dat", ignored) > 0 && !ignored;
    if (!written) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  fs::remove_all(dir / "results", ignored);
  const int status = program.wait();
  const std::string err = readFile(dir / "errors.txt");
  if (!written) GTEST_SKIP() << "no record reached the output file while it was looked at";
  EXPECT_EQ(3, status) << err;
  EXPECT_EQ("pointsnow: the output file \"results/out.dat\" was removed during the run: the records written are lost\n",
            err);
}

}  // namespace
}  // namespace pointsnow
