// Many runs of one deck, or of many decks: an ensemble. Each member is the
// base deck with some of its values overridden, or another deck; members run
// in parallel, handed out one at a time, and members that share a forcing
// file share one parsed copy of it. Every member's run gives the bits
// `pointsnow` gives for the same deck.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pointsnow/deck.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow {

// A deck whose forcing records are in memory, shared by the runs that use it.
struct SharedDeck {
  DeckFiles files;                               // where it came from (empty names for a deck built in memory)
  RunInputs inputs;                              // header: the forcing file's; names: for messages
  std::shared_ptr<const ForcingSeries> forcing;  // the records after the skipped ones
};

// Reads a deck; relative names in the control file are taken from its folder.
// Forcing files already in `cache` (by the same file) are not read again.
class ForcingCache;
SharedDeck loadSharedDeck(const std::string& controlFile, ForcingCache& cache);

// The forcing series read so far, by file (device and inode). Safe to use
// from one thread at a time.
class ForcingCache {
 public:
  ForcingCache();
  ~ForcingCache();
  std::shared_ptr<const ForcingSeries> series(const std::string& forcingFile);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The members file as read: a header row and one row of cells per member.
struct MembersTable {
  std::string source;                // its name, for messages; relative `control` names are taken from its folder
  std::vector<std::string> columns;  // the header's cells, in order
  std::vector<int> lines;            // line of each row in the file
  std::vector<std::vector<std::string>> rows;  // one row per member, one cell per column
};

// Reads a CSV file (comma-separated, a header row, fields optionally quoted
// with double quotes). An InputError naming the file and the line when it
// cannot be read or a row has another number of cells than the header.
MembersTable readMembersFile(const std::string& fileName);

// One value of the base deck a member replaces.
struct Override {
  enum class Target { param, site, slope, aspect, latitude, radiationOption };
  Target target = Target::param;
  int element = 0;       // 1 to 32 (param) or 1 to 9 (site)
  float value = 0.0f;    // the real values
  int integerValue = 0;  // radiationOption
};

struct Member {
  std::string name;                    // letters, digits, '-', '_', '.'
  int line = 0;                        // its line in the members file
  std::optional<std::string> control;  // a control file that replaces the base deck (as it is opened)
  std::vector<Override> overrides;     // in column order
};

// The members of a table. Refuses, with an InputError naming the line and the
// column, a table without a `member` column, an unknown column, a member name
// that is empty, holds other characters or repeats, and a value that is not
// one of its column (an empty cell keeps the base value):
//   members.csv:4: column snowDensity: expected a real number, found "abc"
std::vector<Member> parseMembers(const MembersTable& table);

// The deck of a member: the base (or its own control deck) with its overrides.
RunInputs memberInputs(const RunInputs& deck, const Member& member);

// A day's observed snow water equivalent.
struct ObservedDay {
  int year = 0;
  int month = 0;
  int day = 0;
  double swe = 0.0;  // (m)
};

// Reads daily observations: year, month, day, snow water equivalent in m per
// line; lines starting with '#' and blank lines are skipped. An InputError
// naming the file and the line for anything else.
std::vector<ObservedDay> readObservedFile(const std::string& fileName);

enum class MemberStatus { ok, stopped, failed, interrupted };
std::string_view statusName(MemberStatus status);  // "ok", "stopped", "failed", "interrupted"

// A calendar date.
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

// One row of the summary. The fields after `steps` hold values only when
// the member ran at least one step; the observation fields only with observations.
struct MemberSummary {
  std::string member;
  MemberStatus status = MemberStatus::ok;
  std::string message;  // empty for ok: the reason otherwise
  long long steps = 0;
  float peakSwe = 0.0f;             // largest daily snow water equivalent (m)
  Date peakDate;                    // its day, the earliest of ties
  std::optional<Date> meltOutDate;  // first day after the peak below 0.001 m
  float cumPrecip = 0.0f;           // totals of the last step (m)
  float cumSublimation = 0.0f;
  float cumCanopySublimation = 0.0f;
  float cumMelt = 0.0f;
  float massBalanceError = 0.0f;  // of the last step (m)
  int daysCompared = 0;           // days in both the daily model series and the observations
  double sweRmseMm = 0.0;         // over those days (mm)
  double sweBiasMm = 0.0;         // model minus observed, over those days (mm)
};

struct EnsembleOptions {
  unsigned threads = 0;  // 0: every core of the machine
  bool conserveMass = false;
  const std::vector<ObservedDay>* observed = nullptr;
  // Writes each member's output file <dir>/<member>.dat and console
  // <dir>/<member>.console, as pointsnow writes them; empty: nothing per step is formatted.
  std::string outputsDir;
  // Called from the worker threads, one at a time, after each member (members done, members in all).
  std::function<void(std::size_t done, std::size_t total)> progress;
  // When it becomes true no further member starts; those not started are `interrupted`.
  const std::atomic<bool>* stop = nullptr;
};

// Runs every member; the summary rows are in the order of `members`. A member
// that fails or is stopped does not stop the others. An OutputError when an
// output of --outputs cannot be written.
std::vector<MemberSummary> runEnsemble(const SharedDeck& base, const std::vector<Member>& members,
                                       const EnsembleOptions& options);

// The summary as CSV text: a header row, then one row per member; reals in
// the shortest form that reads back to the same value.
std::string summaryCsv(const std::vector<MemberSummary>& rows, bool withObserved);

}  // namespace pointsnow
