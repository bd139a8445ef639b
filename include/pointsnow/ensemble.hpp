// Many runs of one deck, or of many decks: an ensemble. Each member is the
// base deck with some of its values overridden, or another deck; members run
// in parallel, handed out one at a time, and members that share a forcing
// file share one parsed copy of it. Every member's run gives the bits
// `pointsnow` gives for the same deck.
//
//   pointsnow::ForcingCache cache;
//   const pointsnow::SharedDeck base = pointsnow::loadSharedDeck("control.dat", cache);
//   std::vector<pointsnow::Member> members = pointsnow::parseMembers(pointsnow::readMembersFile("members.csv"));
//   pointsnow::loadMemberDecks(members, cache);   // the decks of a `control` column, each file read once
//   const auto rows = pointsnow::runEnsemble(base, members, {});
//   pointsnow::writeFileWhole("summary.csv", pointsnow::summaryCsv(rows, false));
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pointsnow/deck.hpp"
#include "pointsnow/perturbation.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/run.hpp"

namespace pointsnow {

// A deck whose forcing records are in memory, shared by the runs that use it.
struct SharedDeck {
  DeckFiles files;                               // where it came from (empty names for a deck built in memory)
  RunInputs inputs;                              // header: the forcing file's (a RunSession skips)
  std::shared_ptr<const ForcingSeries> forcing;  // the records after the skipped ones
};

// The forcing series read so far, by file (device and inode, so that two
// spellings of one file share one series). Safe to use from one thread at a time.
class ForcingCache {
 public:
  ForcingCache();
  ~ForcingCache();
  ForcingCache(const ForcingCache&) = delete;
  ForcingCache& operator=(const ForcingCache&) = delete;

  // The series of the file, read on first use (an InputError when its header
  // or skipped records cannot be read; a later record that cannot be read
  // ends the series, see ForcingSeries::error).
  std::shared_ptr<const ForcingSeries> series(const std::string& forcingFile);

  // Makes a series read elsewhere known by its fileName, so that a deck
  // naming the same file shares it.
  void add(std::shared_ptr<const ForcingSeries> series);

  std::size_t size() const;  // forcing files held

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads a deck; relative names in the control file are taken from its folder.
// A forcing file already in `cache` (by the same file) is not read again. An
// InputError naming the file and the line when the deck cannot be read.
SharedDeck loadSharedDeck(const std::string& controlFile, ForcingCache& cache);

// The members file as read: a header row and one row of cells per member.
struct MembersTable {
  std::string source;                // its name, for messages; relative `control` names are taken from its folder
  std::vector<std::string> columns;  // the header's cells, in order
  int headerLine = 1;                // line of the header in the file
  std::vector<int> lines;            // line of each row in the file
  std::vector<std::vector<std::string>> rows;  // one row per member, one cell per column
};

// Reads a CSV file: comma-separated cells, a header row, cells optionally
// quoted with double quotes (a doubled quote inside stands for one, a quoted
// cell may hold commas and line ends). Blanks around a cell are not part of
// it; lines may end in LF or CR LF; blank lines and a UTF-8 byte order mark at
// the start are skipped. An InputError naming the file and the line when it
// cannot be read, a quote is not closed, or a row has another number of cells
// than the header:
//   members.csv:4: 3 cells, the header has 4 columns
MembersTable readMembersFile(const std::string& fileName);
// The same for the text of such a file; `source` names it in messages.
MembersTable parseMembersTable(std::string_view text, const std::string& source);

// One value of the base deck a member replaces.
struct Override {
  enum class Target { param, site, slope, aspect, latitude, radiationOption };
  Target target = Target::param;
  int element = 0;       // 1 to 32 (param) or 1 to 9 (site)
  float value = 0.0f;    // the real values, in the units of the input files
  int integerValue = 0;  // radiationOption
};

struct Member {
  std::string name;                    // letters, digits, '-', '_', '.'
  int line = 0;                        // its line in the members file
  std::string source;                  // the members file, for messages ("members.csv:4" names the member's row)
  std::optional<std::string> control;  // a control file that replaces the base deck (as it is opened)
  std::vector<Override> overrides;     // in column order
  Perturbation perturbation;           // of the forcing handed to its run (none: the records as they are)

  // The deck of `control`, filled by loadMemberDecks: the deck, or why it
  // could not be read (then the member fails with that message).
  std::shared_ptr<const SharedDeck> deck;
  std::string deckError;
};

// The members of a table. Refuses, with an InputError naming the line and the
// column, a table without a `member` column, an unknown column, two columns
// for one value (`snowDensity` and `param7`), a member name that is empty,
// holds other characters or repeats, and a value that is not one of its
// column (an empty cell keeps the base value):
//   members.csv:4: column snowDensity: expected a real number, found "abc"
// Columns: `member`; `control`; the perturbations of pointsnow/perturbation.hpp
// (`precipitationFactor`, `precipitationFactorSd`, `precipitationFactorHours`, ...,
// `perturbationSeed`); a parameter by its name in modelParamTable or
// as `param1` to `param32`; a site value by its name in siteVarTable or as
// `site1` to `site9`; `slope`, `aspect`, `latitude` (degrees); `radiationOption`
// (an integer). Reals are read as the input files read them (a leading '+',
// a D exponent), to the nearest 4-byte float.
std::vector<Member> parseMembers(const MembersTable& table);

// A column of members given in memory: text cells, as a members file holds
// them, or numbers (a column of reals or integers of a program's own table).
struct MemberColumn {
  std::string name;
  std::vector<std::string> text;     // a column of text: one cell per member ("" keeps the base value)
  std::vector<double> numbers;       // a column of numbers: one value per member
  std::vector<unsigned char> given;  // of a column of numbers: 0 keeps the base value; empty: every value given
  bool isNumbers = false;
};

// Members given as columns (the Python package's tables), the same table as
// a members file without its text: a column of text is read as the file's
// cells are; a number is taken as the file takes the shortest text of the
// number (the same 4-byte float, to the bit, and the same refusals: beyond
// the range of a 4-byte real, not finite, not an integer where the column
// takes one; a message quotes that text).
struct MemberColumns {
  std::string source;      // its name, for messages
  int headerLine = 1;      // line of the header, for messages
  std::vector<int> lines;  // line of each member, for messages
  std::vector<MemberColumn> columns;
  std::size_t rows() const;  // refuses columns of different lengths
};
std::vector<Member> parseMembers(const MemberColumns& table);

// The 4-byte float a members file gives for the shortest text of `number`,
// or the grammar's refusal ("expected a real number within the range of a
// 4-byte real"); and the integer, or "expected an integer" (the shortest text
// of a number that is not one).
std::string convertNumber(double number, float& value);
std::string convertNumber(double number, int& value);
// The shortest text of a double that reads back to it ("0.1", "1e+40", "nan"),
// and the digits of a whole number ("3000000000"; else the shortest text).
std::string shortestText(double number);
std::string integerText(double number);

// Reads the deck of every member with a `control` file, each control file
// once and each forcing file once (through `cache`). A deck that cannot be
// read is no error here: the member keeps the message in `deckError`.
void loadMemberDecks(std::vector<Member>& members, ForcingCache& cache);

// The deck of a member: the base (or its own control deck) with its overrides.
// The names of the parameter and site files in the run's messages say that
// the members file changed them ("param.dat, changed by members.csv:4").
RunInputs memberInputs(const RunInputs& deck, const Member& member);

// A calendar date.
struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const Date&) const = default;
};

// A day's observed snow water equivalent.
struct ObservedDay {
  int year = 0;
  int month = 0;
  int day = 0;
  double swe = 0.0;  // (m)
};

// Reads daily observations: year, month, day (or an ISO date), snow water
// equivalent and an optional snow depth in m per line, separated by blanks,
// tabs or commas ("-" for a value not observed); lines starting with '#' and
// blank lines are skipped. The days with a snow water equivalent, which is
// what an ensemble compares. An InputError naming the file and the line for
// anything else: a line of other values, a date that is not a day of the
// calendar, a value that is not a number or that no snowpack takes (negative,
// above 20 m of water or 30 m of depth: "it looks like mm"), a decimal comma,
// a day given twice, a line above 4096 bytes or a file above 64 MiB.
std::vector<ObservedDay> readObservedFile(const std::string& fileName);
// The same for the text of such a file; `source` names it in messages.
std::vector<ObservedDay> parseObservedText(std::string_view text, const std::string& source);

enum class MemberStatus { ok, stopped, failed, interrupted };
std::string_view statusName(MemberStatus status);  // "ok", "stopped", "failed", "interrupted"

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
  float peakDepth = 0.0f;     // snow depth of the peak day as the model derives it: peakSwe / (snowDensity / 1000) (m)
  int daysCompared = 0;       // days in both the daily model series and the observations
  double sweRmseMm = 0.0;     // over those days (mm)
  double sweBiasMm = 0.0;     // model minus observed, over those days (mm)
  bool outputFailed = false;  // its --outputs files could not be written (status failed, message says why)
};

struct EnsembleOptions {
  unsigned threads = 0;  // 0: every core the process may use
  bool conserveMass = false;
  bool acceptUnits = false;  // run a forcing wrong in most records as it is (ForcingSource::acceptUnits)
  // The members' solvers evaluate their balances in vector lanes
  // (ModelOptions::vectorLanes): the same bits, sooner.
  bool vectorLanes = true;
  const std::vector<ObservedDay>* observed = nullptr;  // distinct days, in any order
  // Writes each member's output file <dir>/<member>.dat and console
  // <dir>/<member>.console, as pointsnow writes them; empty: nothing per step is formatted.
  std::string outputsDir;
  // Called from the worker threads, one at a time, after each member (members done, members in all).
  std::function<void(std::size_t done, std::size_t total)> progress;
  // When it becomes true no further member starts; those not started are `interrupted`.
  const std::atomic<bool>* stop = nullptr;
  // When it becomes true the members running end at their next record and are
  // `interrupted` too, with the steps they ran (the program lets them finish).
  const std::atomic<bool>* stopRuns = nullptr;
};

// The threads runEnsemble uses for `members` members with `options.threads`.
unsigned ensembleThreads(unsigned requested, std::size_t members);

// Runs every member; the summary rows are in the order of `members`. A member
// that fails or is stopped does not stop the others, nor does one whose
// --outputs files cannot be written (it is `failed`, with outputFailed set).
// Members with a `control` file whose deck is not loaded yet are loaded first.
// An InputError when the observations hold a day twice, or when a member of
// the base deck is to run and the base deck has no forcing series.
std::vector<MemberSummary> runEnsemble(const SharedDeck& base, const std::vector<Member>& members,
                                       const EnsembleOptions& options);

// The summary as CSV text: a header row, then one row per member; reals in
// the shortest form that reads back to the same value (4-byte floats for the
// model's values, doubles for the RMSE and the bias); dates YYYY-MM-DD; a
// message holding a comma, a quote or a line end quoted.
std::string summaryCsv(const std::vector<MemberSummary>& rows, bool withObserved);

}  // namespace pointsnow
