// Steps per second of the run object on one thread, without output
// formatting: each deck's forcing read into memory once, then whole runs of
// the run object without a record sink (console lines discarded), and of the
// ensemble's loop for one member (the run object and the daily summary of its
// steps). Prints the best of the repetitions and the heap allocations made
// while the steps run (there are none: nothing is allocated per step).
//
//   run_object_rate [--seconds S] CONTROL...
//
// Relative names in a control file are taken from its folder. Run by
// bench/run_ensemble.sh.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "pointsnow/ensemble.hpp"
#include "pointsnow/run.hpp"

namespace {

// Heap allocations of the process, counted by the replaced operator new.
std::atomic<long long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using Clock = std::chrono::steady_clock;

struct Discarded : pointsnow::ConsoleSink {
  void line(std::string_view) override {}
};

struct Rate {
  double stepsPerSecond = 0.0;
  long long allocationsInSteps = 0;
};

// Best rate of whole runs of the deck through the run object over `seconds` (at least 3 runs).
Rate runObjectRate(const pointsnow::SharedDeck& deck, double seconds) {
  Rate best;
  Discarded console;
  const auto& records = deck.forcing->records;
  // The records are those after the skipped ones: the run starts at the first of them.
  pointsnow::RunInputs inputs = deck.inputs;
  inputs.header.start = pointsnow::firstRecordStart(deck.inputs.header);
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int run = 0; run < 3 || Clock::now() < until; ++run) {
    const Clock::time_point start = Clock::now();
    pointsnow::Run model(inputs, {nullptr, &console});
    const long long before = allocations.load();
    model.steps(records);
    const long long during = allocations.load() - before;
    model.finish();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();  // (s)
    const double rate = static_cast<double>(records.size()) / elapsed;
    if (rate > best.stepsPerSecond) best.stepsPerSecond = rate;
    best.allocationsInSteps = std::max(best.allocationsInSteps, during);
  }
  return best;
}

// Best rate of one-member ensembles of the deck: the member's run and its summary.
double memberRate(const pointsnow::SharedDeck& deck, double seconds) {
  pointsnow::Member member;
  member.name = "m";
  const std::vector<pointsnow::Member> members{member};
  pointsnow::EnsembleOptions options;
  options.threads = 1;
  double best = 0.0;
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int run = 0; run < 3 || Clock::now() < until; ++run) {
    const Clock::time_point start = Clock::now();
    const std::vector<pointsnow::MemberSummary> rows = pointsnow::runEnsemble(deck, members, options);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();  // (s)
    const double rate = static_cast<double>(rows.front().steps) / elapsed;
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main(int argc, char* argv[]) {
  double seconds = 2.0;
  std::vector<std::string> decks;
  for (int n = 1; n < argc; ++n) {
    const std::string_view arg(argv[n]);
    if (arg == "--seconds" && n + 1 < argc) {
      seconds = std::atof(argv[++n]);
    } else if (arg == "--help" || arg.substr(0, 1) == "-") {
      std::fprintf(stderr, "usage: run_object_rate [--seconds S] CONTROL...\n");
      return arg == "--help" ? 0 : 2;
    } else {
      decks.emplace_back(arg);
    }
  }
  std::printf("%-40s %8s %14s %14s %12s\n", "deck", "steps", "run object/s", "member/s", "allocations");
  for (const std::string& control : decks) {
    try {
      pointsnow::ForcingCache cache;
      const pointsnow::SharedDeck deck = pointsnow::loadSharedDeck(control, cache);
      const Rate rate = runObjectRate(deck, seconds);
      const double member = memberRate(deck, seconds);
      std::printf("%-40s %8zu %14.0f %14.0f %12lld\n", control.c_str(), deck.forcing->records.size(),
                  rate.stepsPerSecond, member, rate.allocationsInSteps);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "run_object_rate: %s\n", error.what());
      return 2;
    }
  }
  return 0;
}
