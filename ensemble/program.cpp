#include "ensemble/program.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "ensemble/ensemble_files.hpp"
#include "ensemble/interruption.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/files.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow::ensemble {

namespace {

// POINTSNOW_LANES=scalar runs the members' solvers without vector lanes (for
// the tests that compare the two paths, and for a comparison of speed); the
// bits are the same either way.
bool vectorLanesWanted() {
  const char* lanes = std::getenv("POINTSNOW_LANES");
  return lanes == nullptr || std::string_view(lanes) != "scalar";
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto watchInterval = std::chrono::milliseconds(50);      // how often the watching thread looks
constexpr auto progressInterval = std::chrono::milliseconds(250);  // how often the progress line changes

// Every message passes the printable guard: a file name or a cell read from a
// binary file never reaches the terminal unescaped.
void report(const std::string& message) { std::cerr << "pointsnow-ensemble: " << printableMessage(message) << '\n'; }

// Refuses, before anything runs, a summary that cannot be written where it
// is to go, and makes the outputs folder.
void prepareOutputs(const CommandLine& line) {
  std::error_code error;
  if (fs::is_directory(line.summary, error)) {
    throw OutputError("cannot write the summary \"" + line.summary + "\": " + std::strerror(EISDIR));
  }
  fs::path folder = fs::path(line.summary).parent_path();
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK) != 0) {
    throw OutputError("cannot write the summary \"" + line.summary + "\": " + std::strerror(errno));
  }
  if (line.outputsDir.empty()) return;
  if (fs::exists(line.outputsDir, error) && !fs::is_directory(line.outputsDir, error)) {
    throw OutputError("cannot make the outputs folder \"" + line.outputsDir + "\": " + std::strerror(ENOTDIR));
  }
  fs::create_directories(line.outputsDir, error);
  if (error || !fs::is_directory(line.outputsDir)) {
    throw OutputError("cannot make the outputs folder \"" + line.outputsDir +
                      "\": " + (error ? error.message() : std::string(std::strerror(ENOTDIR))));
  }
  if (::access(line.outputsDir.c_str(), W_OK) != 0) {
    throw OutputError("cannot write into the outputs folder \"" + line.outputsDir + "\": " + std::strerror(errno));
  }
}

// The progress line on standard error: members done of all, runs per
// second, time left; rewritten in place.
class ProgressLine {
 public:
  explicit ProgressLine(std::size_t total) : total_(total), start_(Clock::now()), shown_(start_) {}

  void show(std::size_t done, bool last) {
    const Clock::time_point now = Clock::now();
    if (!last && now - shown_ < progressInterval) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;  // (runs/s)
    char text[160];
    if (done > 0 && rate > 0.0 && done < total_) {
      const auto left = static_cast<long long>(static_cast<double>(total_ - done) / rate + 0.5);  // (s)
      std::snprintf(text, sizeof text, "\r%zu of %zu members, %.1f runs/s, %lld:%02lld:%02lld left   ", done, total_,
                    rate, left / 3600, left / 60 % 60, left % 60);
    } else {
      std::snprintf(text, sizeof text, "\r%zu of %zu members, %.1f runs/s          ", done, total_, rate);
    }
    std::cerr << text;
    if (last) std::cerr << '\n';
    std::cerr.flush();
  }

 private:
  std::size_t total_;
  Clock::time_point start_;
  Clock::time_point shown_;
};

// Runs the members on their own threads while this thread watches for
// signals and shows the progress. The worker threads block SIGINT and
// SIGTERM, so that a signal always lands here.
std::vector<MemberSummary> runWatched(const SharedDeck& base, const std::vector<Member>& members,
                                      EnsembleOptions options, Interruption& interruption) {
  std::atomic<std::size_t> done{0};
  options.stop = &interruption.stopFlag();
  options.progress = [&done](std::size_t finished, std::size_t) { done.store(finished); };

  std::mutex mutex;
  std::condition_variable finishedSignal;
  bool finished = false;
  std::vector<MemberSummary> rows;
  std::exception_ptr failure;

  sigset_t signals;
  sigset_t before;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  std::thread runner;
  try {
    runner = std::thread([&] {
      try {
        rows = runEnsemble(base, members, options);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      finished = true;
      finishedSignal.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread to run the members on (a memory or process limit): they run
    // on this one, without the progress line; a signal still stops the
    // handing out of members.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    rows = runEnsemble(base, members, options);
    interruption.afterSignal();
    return rows;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  std::optional<ProgressLine> progress;
  if (::isatty(STDERR_FILENO) == 1) progress.emplace(members.size());
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finishedSignal.wait_for(lock, watchInterval, [&] { return finished; })) {
      interruption.afterSignal();
      if (progress) progress->show(done.load(), false);
    }
  }
  runner.join();
  interruption.afterSignal();
  if (progress) progress->show(done.load(), true);
  if (failure) std::rethrow_exception(failure);
  return rows;
}

int statusOf(const std::vector<MemberSummary>& rows, const std::string& summary) {
  std::size_t stopped = 0;
  std::size_t failed = 0;
  bool outputFailed = false;
  for (const MemberSummary& row : rows) {
    if (row.status == MemberStatus::stopped) ++stopped;
    if (row.status == MemberStatus::failed) ++failed;
    outputFailed = outputFailed || row.outputFailed;
  }
  if (outputFailed) {
    for (const MemberSummary& row : rows) {
      if (row.outputFailed) {
        report("member " + row.member + ": " + row.message);
        break;
      }
    }
  }
  if (stopped + failed > 0) {
    report(std::to_string(stopped + failed) + " of " + std::to_string(rows.size()) + " members did not run through (" +
           std::to_string(stopped) + " stopped by the model, " + std::to_string(failed) + " failed): see " + summary);
  }
  if (outputFailed) return exitOutputFailed;
  return stopped + failed > 0 ? exitSomeNotOk : exitAllOk;
}

}  // namespace

int runProgram(const CommandLine& line) {
  // Everything is read and checked before anything is written.
  ForcingCache cache;
  SharedDeck base;
  std::vector<Member> members;
  std::vector<ObservedDay> observed;
  try {
    members = parseMembers(readMembersFile(line.members));
    if (members.empty()) throw InputError(line.members + ": no members: the file has a header row and no rows");
    base = loadSharedDeck(line.control, cache);
    if (line.observed) observed = readObservedFile(*line.observed);
    loadMemberDecks(members, cache);

    std::vector<FileRole> inputs = ensembleInputFiles(base, members);
    inputs.push_back({"the members file", line.members});
    if (line.observed) inputs.push_back({"the observation file", *line.observed});
    std::vector<FileRole> outputs{{"the summary", line.summary}};
    if (!line.outputsDir.empty()) {
      std::vector<FileRole> files = memberOutputFiles(line.outputsDir, members);
      outputs.insert(outputs.end(), files.begin(), files.end());
    }
    if (const auto refusal = outputOverInputRefusal(outputs, inputs)) throw InputError(*refusal);
  } catch (const InputError& error) {
    report(error.what());
    return exitBadInput;
  }

  // From here on a first SIGINT or SIGTERM is recorded, not fatal, so that
  // the summary is always written whole: during the runs it stops the
  // handing out of members.
  Interruption interruption;
  std::vector<MemberSummary> rows;
  int signal = 0;
  try {
    prepareOutputs(line);
    EnsembleOptions options;
    options.threads = line.threads;
    options.conserveMass = line.conserveMass;
    options.acceptUnits = line.acceptUnits;
    options.vectorLanes = vectorLanesWanted();
    options.observed = line.observed ? &observed : nullptr;
    options.outputsDir = line.outputsDir;
    rows = runWatched(base, members, options, interruption);
    signal = interruption.signal();
  } catch (const OutputError& error) {
    report(error.what());
    return exitOutputFailed;
  } catch (const InputError& error) {
    report(error.what());
    return exitBadInput;
  }

  if (signal != 0) {
    const std::string notRun =
        std::string("not run: the ensemble was interrupted by ") + signalName(signal) + " before this member started";
    for (MemberSummary& row : rows) {
      if (row.status == MemberStatus::interrupted) row.message = notRun;
    }
  }
  try {
    writeFileWhole(line.summary, summaryCsv(rows, line.observed.has_value()));
  } catch (const OutputError& error) {
    report(error.what());
    return exitOutputFailed;
  }
  const int status = statusOf(rows, line.summary);
  if (status == exitOutputFailed) return status;
  if (signal != 0) {
    report(std::string("interrupted by ") + signalName(signal) +
           ": the members not started are marked interrupted in " + line.summary);
    return exitSignalBase + signal;
  }
  return status;
}

}  // namespace pointsnow::ensemble
