// Running the members: worker threads take members one at a time from an
// atomic counter, so that long and short members balance; each worker has its
// own run object, sinks and buffers, and reads the shared forcing series,
// which nobody writes. A member's run is the program's run of the same deck:
// the start-up checks of the run object, then (with --outputs) the output
// file, one step per record, and the final console line.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ensemble/daily_summary.hpp"
#include "ensemble/ensemble_files.hpp"
#include "ensemble/member_runs.hpp"
#include "model/common/number_format.hpp"
#include "pointsnow/ensemble.hpp"
#include "pointsnow/session.hpp"
#include "support/date_text.hpp"

namespace pointsnow {

namespace {

constexpr std::size_t consoleBufferBytes = 1 << 14;
// Members handed out and members done are counted on cache lines of their
// own, apart from anything the workers read.
constexpr std::size_t cacheLineBytes = 64;

constexpr std::string_view notRunMessage = "not run: the ensemble was interrupted before this member started";

// The console lines of a member as pointsnow prints them: each line and a
// line end. A write error is kept and reported by close(), since a sink is
// called from within the run's step.
class ConsoleFile : public ConsoleSink {
 public:
  explicit ConsoleFile(std::string fileName) : fileName_(std::move(fileName)) {
    // Locked before it is emptied, as the output file is: one writer at a time.
    const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail("cannot open the console file", errno);
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        throw OutputError("the console file \"" + fileName_ +
                          "\" is being written by another run: refusing to write it too");
      }
      fail("cannot lock the console file", error);
    }
    if (regular && ::ftruncate(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      fail("cannot open the console file", error);
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int error = errno;
      ::close(fd);
      fail("cannot open the console file", error);
    }
    std::setvbuf(file_, nullptr, _IOFBF, consoleBufferBytes);
  }
  ~ConsoleFile() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  ConsoleFile(const ConsoleFile&) = delete;
  ConsoleFile& operator=(const ConsoleFile&) = delete;

  void line(std::string_view text) override {
    if (error_ != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF) {
      error_ = errno != 0 ? errno : EIO;
    }
  }

  void close() {
    std::FILE* file = file_;
    file_ = nullptr;
    const int closed = std::fclose(file);
    if (error_ == 0 && closed != 0) error_ = errno != 0 ? errno : EIO;
    if (error_ != 0) fail("cannot write the console file", error_);
  }

 private:
  [[noreturn]] void fail(const std::string& what, int error) const {
    throw OutputError(what + " \"" + fileName_ + "\": " + std::strerror(error));
  }

  std::string fileName_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

// A member's perturbed forcing, as the session hands each record to the run.
class PerturbedRecords : public RecordTransform {
 public:
  PerturbedRecords(const Perturbation& perturbation, float dt) : forcing_(perturbation, dt) {}
  ForcingRecord next(const ForcingRecord& record) override { return forcing_.next(record); }

 private:
  PerturbedForcing forcing_;
};

// Writes a line to standard error in one write, so that the lines of members
// on other threads stay whole.
void writeError(std::string line) {
  line.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// The members' warnings about values that are possible but seldom. A warning
// is written the first time a member gives it; members that give the same
// text (a shared forcing file, say) are counted, and the count is written
// when the ensemble ends, so that 10,000 members do not bury the terminal.
class EnsembleWarnings {
 public:
  void warning(const std::string& member, std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto [at, first] = repeats_.try_emplace(std::string(text), 0);
    if (first) {
      order_.push_back(&at->first);
      writeError("pointsnow-ensemble: warning: member " + member + ": " + std::string(text));
    } else {
      ++at->second;
    }
  }
  // The counts of the warnings more than one member gave.
  void writeRepeats() const {
    for (const std::string* text : order_) {
      const std::size_t more = repeats_.at(*text);
      if (more > 0) {
        writeError("pointsnow-ensemble: warning: the same for " + std::to_string(more) + " other member" +
                   (more == 1 ? "" : "s") + ": " + *text);
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::size_t> repeats_;  // text -> members after the first that gave it
  std::vector<const std::string*> order_;       // the texts in the order they first came
};

class MemberWarnings : public WarningSink {
 public:
  MemberWarnings(EnsembleWarnings& all, const std::string& member) : all_(all), member_(member) {}
  void warning(std::string_view text) override { all_.warning(member_, text); }

 private:
  EnsembleWarnings& all_;
  const std::string& member_;
};

struct MemberSetting {
  bool conserveMass = false;
  bool acceptUnits = false;
  bool vectorLanes = true;
  const ensemble::ObservedSeries* observed = nullptr;
  const std::string* outputsDir = nullptr;      // nullptr: no --outputs
  const std::atomic<bool>* stopRuns = nullptr;  // set: end the run at the next record
  EnsembleWarnings* warnings = nullptr;
};

bool runsStopped(const MemberSetting& setting) {
  return setting.stopRuns != nullptr && setting.stopRuns->load(std::memory_order_relaxed);
}

// The steps of the member's run and the summary of what they left.
void runSteps(RunSession& session, const MemberSetting& setting, MemberSummary& row) {
  ensemble::DailySummary daily(setting.observed);
  const Run& run = session.run();
  try {
    bool stopped = false;
    while (!(stopped = runsStopped(setting)) && session.step()) daily.step(run.clock(), run.state().SWE);
    if (stopped) {
      row.status = MemberStatus::interrupted;
      row.message = "interrupted after " + std::to_string(run.stepCount()) +
                    " steps: the ensemble was interrupted while this member ran";
    } else {
      session.finish();
    }
  } catch (const RunStopped& stop) {
    row.status = MemberStatus::stopped;
    row.message = ensemble::stopMessage(run, stop);
  } catch (const OutputError& error) {
    row.status = MemberStatus::failed;
    row.message = error.what();
    row.outputFailed = true;
  } catch (const InputError& error) {
    // A record refused or one that could not be read ends the run as it ends pointsnow's.
    row.status = MemberStatus::failed;
    row.message = error.what();
  }
  row.steps = run.stepCount();
  const RunTotals& totals = run.totals();
  row.cumPrecip = totals.cumP;
  row.cumSublimation = totals.cumE;
  row.cumCanopySublimation = totals.cumEc;
  row.cumMelt = totals.cumMelt;
  row.massBalanceError = run.massBalanceError();
  daily.fill(row);
  // The depth is SWE over one density, so the deepest day is the peak day.
  const float snowDensity = session.inputs().params.snowDensity;  // kg/m3
  row.peakDepth = row.peakSwe / (snowDensity / 1000.0f);
}

MemberSummary runMember(const SharedDeck& deck, const Member& member, const MemberSetting& setting) {
  MemberSummary row;
  row.member = member.name;
  try {
    ensemble::DiscardedConsole discarded;
    std::optional<ConsoleFile> consoleFile;
    ConsoleSink* console = &discarded;
    if (setting.outputsDir != nullptr) {
      consoleFile.emplace(memberConsoleFile(*setting.outputsDir, member));
      console = &*consoleFile;
    }
    if (!member.deckError.empty()) {
      row.status = MemberStatus::failed;
      row.message = member.deckError;
    } else {
      RunInputs inputs = memberInputs(deck.inputs, member);
      applyInputPerturbations(member.perturbation, inputs);
      inputs.options.conserveMass = setting.conserveMass;
      inputs.options.vectorLanes = setting.vectorLanes;
      // A perturbed member's records are changed as they are handed to its run.
      std::optional<PerturbedRecords> perturbed;
      ForcingSource forcing = ForcingSource::fromSeries(*deck.forcing);
      forcing.acceptUnits = setting.acceptUnits;
      if (member.perturbation.active()) {
        perturbed.emplace(member.perturbation, deck.forcing->header.dt);
        forcing.transform = &*perturbed;
      }
      RunSession session(std::move(inputs), std::move(forcing));
      MemberWarnings warnings(*setting.warnings, member.name);
      bool started = false;
      try {
        // Without --outputs no record is formatted.
        session.start({console, nullptr,
                       setting.outputsDir != nullptr ? memberOutputFile(*setting.outputsDir, member) : "", &warnings});
        started = true;
      } catch (const InputError& error) {
        row.status = MemberStatus::failed;
        row.message = error.what();
      }
      if (started) {
        runSteps(session, setting, row);
        session.close();
      }
    }
    if (consoleFile) consoleFile->close();
  } catch (const OutputError& error) {
    // Closing the files failed after the run ended: that run's own reason,
    // if any, comes first.
    row.message = row.status == MemberStatus::ok ? error.what() : row.message + "; " + error.what();
    row.status = MemberStatus::failed;
    row.outputFailed = true;
  }
  return row;
}

unsigned availableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace

unsigned ensembleThreads(unsigned requested, std::size_t members) {
  const unsigned wanted = requested > 0 ? requested : availableCores();
  if (members < wanted) return members > 0 ? static_cast<unsigned>(members) : 1;
  return wanted;
}

std::vector<MemberSummary> runEnsemble(const SharedDeck& base, const std::vector<Member>& members,
                                       const EnsembleOptions& options) {
  std::optional<ensemble::ObservedSeries> observed;
  if (options.observed != nullptr) observed.emplace(*options.observed);

  // Members with a control file of their own whose deck is not read yet.
  std::vector<Member> loadedHere;
  const std::vector<Member>* list = &members;
  for (const Member& member : members) {
    if (member.control && member.deck == nullptr && member.deckError.empty()) {
      loadedHere = members;
      ForcingCache cache;
      cache.add(base.forcing);
      loadMemberDecks(loadedHere, cache);
      list = &loadedHere;
      break;
    }
  }

  if (base.forcing == nullptr) {
    for (const Member& member : *list) {
      if (!member.control) throw InputError("member " + member.name + ": the base deck holds no forcing series");
    }
  }

  EnsembleWarnings warnings;
  MemberSetting setting;
  setting.warnings = &warnings;
  setting.conserveMass = options.conserveMass;
  setting.acceptUnits = options.acceptUnits;
  setting.vectorLanes = options.vectorLanes;
  setting.observed = observed ? &*observed : nullptr;
  setting.outputsDir = options.outputsDir.empty() ? nullptr : &options.outputsDir;
  setting.stopRuns = options.stopRuns;

  const std::size_t total = list->size();
  std::vector<MemberSummary> rows(total);
  for (std::size_t n = 0; n < total; ++n) {
    rows[n].member = (*list)[n].name;
    rows[n].status = MemberStatus::interrupted;
    rows[n].message = notRunMessage;
  }

  struct alignas(cacheLineBytes) Counter {
    std::atomic<std::size_t> value{0};
  };
  Counter next;  // the next member to hand out
  Counter done;  // members finished
  std::mutex progressOneAtATime;

  const auto work = [&] {
    while (options.stop == nullptr || !options.stop->load(std::memory_order_relaxed)) {
      const std::size_t n = next.value.fetch_add(1, std::memory_order_relaxed);
      if (n >= total) return;
      const Member& member = (*list)[n];
      const SharedDeck& deck = member.deck != nullptr ? *member.deck : base;
      try {
        rows[n] = runMember(deck, member, setting);
      } catch (const std::exception& error) {
        // Memory exhausted, say: this member fails, the others go on.
        rows[n].status = MemberStatus::failed;
        rows[n].message = std::string("the member could not be run: ") + error.what();
      }
      if (options.progress) {
        // Counted under the lock, so that the calls see 1, 2, 3, ... in order.
        const std::lock_guard<std::mutex> lock(progressOneAtATime);
        options.progress(done.value.fetch_add(1, std::memory_order_relaxed) + 1, total);
      } else {
        done.value.fetch_add(1, std::memory_order_relaxed);
      }
    }
  };

  // Every member is run and its row written whatever happens, also when
  // some threads cannot be started.
  ensemble::onThreads(ensembleThreads(options.threads, total), work);
  warnings.writeRepeats();
  return rows;
}

namespace ensemble {

std::string stopMessage(const Run& run, const RunStopped& stop) {
  const ClockTime& end = run.clock();
  return "the model stopped the run in step " + std::to_string(run.stepCount() + 1) + " (ending " +
         dateText(end.year, end.month, end.day) + " at hour " + realText(end.hour) + "): " + stop.what();
}

void onThreads(unsigned threads, const std::function<void()>& work) {
  if (threads <= 1) {
    work();
    return;
  }
  // A thread that cannot be started (a memory limit, a limit of processes)
  // leaves the work to the threads that did start, or to this one.
  std::vector<std::jthread> workers;
  try {
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::exception&) {
    if (workers.empty()) work();
  }
}

}  // namespace ensemble

}  // namespace pointsnow
