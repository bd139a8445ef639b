// Observations of the snowpack, the one reader of every door: the observation
// files of `pointsnow-ensemble --observed`, `snowplot --observed` and the
// Python package (read_observed, read_observations, assimilate, calibrate),
// and the check of each observed value, wherever it comes from (a file, a
// pandas Series, a NetCDF variable).
//
// The file: one day per line, the date then one value per column of the
// layout, in the layout's unit (m):
//
//   # year month day swe [depth]
//   2006 1 15 0.35 1.10
//   2006-01-16 0.36 -
//
// - the date is the year, month and day (three integers) or an ISO date
//   (2006-01-15, one item); other forms (15/01/2006, a time of day) are
//   refused with a hint;
// - a value follows the number grammar (support/number_grammar.hpp: D
//   exponents, a leading '+'; not "nan", "inf", "1_0", "1e400"), or is "-" for
//   a value not observed that day; trailing optional columns may be left out;
// - items are separated by blanks, tabs or commas. A line separated by blanks
//   or tabs that holds a comma between two digits ("0,35") is refused: a
//   decimal comma is not accepted, and reading it as two values would shift
//   the columns. A line of commas alone ("2006,1,15,0.35") is comma-separated;
// - lines starting with '#' and blank lines are skipped; a UTF-8 byte order
//   mark at the start is skipped; lines end in LF or CR LF;
// - each day once (its values on one line): a day given twice is refused,
//   both lines named, since a run compares one observation with one step;
// - every value is checked against its kind's domain (from 0 to 20 m of snow
//   water equivalent, 0 to 30 m of depth, -90 to 30 degC of surface
//   temperature, 0 to 1 of fractions): a negative value (a missing-value
//   marker such as -99 is not one: leave the day out or write "-"), a value
//   above (350 m "looks like mm") and a fill value (1e30) are refused;
// - a line is at most 4096 bytes and a file at most 64 MiB (a century of daily
//   values is some 4 MB): /dev/zero or a stream without end fails at once.
#pragma once

#include <compare>
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pointsnow {

// One kind of observation: a row of this table is all a new kind needs to be
// read and checked (its name names the file column, the Series and the
// messages; its model counterpart is the assimilation's business).
struct ObservedQuantity {
  std::string_view name;         // "swe": the column, Series and message name
  std::string_view description;  // "snow water equivalent"
  std::string_view unit;         // "m"
  double lowest = 0.0;           // possible values, in the unit: from lowest to highest
  double highest = 0.0;
  // A value above `highest` but at most `highest * smallerPerUnit` is taken
  // for one in this smaller unit ("mm", 1000): the message says it looks like
  // it, and a larger one like a fill value. Empty: no hint.
  std::string_view smallerUnit;
  double smallerPerUnit = 1.0;
  std::string_view otherUnit;  // a second such unit ("cm", 100), or none
  double otherPerUnit = 1.0;
};

// The known kinds: swe, depth (the standard layout's columns, in this order),
// ts (snow surface temperature, degC), fsca (snow-covered fraction, 1),
// albedo (1). What the model gives for each is the assimilation's table
// (assimilate/kinds.hpp).
std::span<const ObservedQuantity> observedQuantities();
// The kind of that name, case-insensitively ("SWE" is swe); nullptr for none.
const ObservedQuantity* findObservedQuantity(std::string_view name);
// "swe, depth, ts, fsca, albedo": the names, for a message.
std::string observedQuantityNames();

// Empty when `value` (in the kind's unit) is one the kind can take; else why
// not, quoting `text` (the value as found; its shortest text when empty):
//   a negative snow water equivalent, found "-99" (leave out the days without an observation)
//   a snow water equivalent above 20 m, found "350": no snowpack holds that much; it looks like mm (350 mm is 0.35 m)
//   a snow water equivalent above 20 m, found "1e+30": no snowpack holds that much; it looks like a fill value ...
//   expected a finite real number, found "nan" (leave out the days without an observation)
std::string observedValueProblem(const ObservedQuantity& kind, double value, std::string_view text = {});

// The value columns after the date: the first `required` on every line, the
// others optional (left out at the end of a line, or "-").
struct ObservedLayout {
  std::vector<const ObservedQuantity*> columns;
  std::size_t required = 1;
};

// swe, then depth (optional): the files every door reads by default.
ObservedLayout standardObservedLayout();
// The caller's list of kinds, each column required (a header-free format of
// any kinds); empty when every name is a kind, else the refusal
// ("columns: unknown kind "swq": expected swe, depth, ts, fsca, albedo").
std::string observedLayoutOf(const std::vector<std::string>& names, ObservedLayout& layout);

struct ObservedDate {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const ObservedDate&) const = default;
};

// The days of a file, in file order: named columns, one row per day.
struct ObservedTable {
  std::vector<std::string> kinds;           // the layout's column names
  std::vector<ObservedDate> dates;          // one per row
  std::vector<int> lines;                   // the line of each row
  std::vector<std::vector<double>> values;  // values[column][row] (m), NaN where not observed
  // Empty when the whole text was read; else the refusal of the first line
  // that is not a day, naming the source and the line (the rows before it kept):
  //   obs.txt:3: item 4 (swe): expected a real number, found "x" (leave out the days without an observation)
  std::string error;
};

// Longest line and longest file read (bytes).
constexpr std::size_t longestObservationLine = 4096;
constexpr std::size_t longestObservationFile = std::size_t{64} << 20;

// Reads a file's bytes as they come (in blocks of any size) and stops at the
// first refusal, so that a stream without end costs a block.
class ObservedReader {
 public:
  ObservedReader(std::string source, ObservedLayout layout);
  // False once the text is refused (then nothing more is read).
  bool add(std::string_view bytes);
  // The table, after the last line (one without a line end too).
  ObservedTable finish();

 private:
  bool line(std::string_view text);
  bool refuse(const std::string& problem);

  std::string source_;
  ObservedLayout layout_;
  ObservedTable table_;
  std::map<ObservedDate, int> lineOfDay_;
  std::string pending_;  // the line not yet ended
  std::size_t bytes_ = 0;
  int lineNumber_ = 0;
  bool firstData_ = true;
  bool startChecked_ = false;  // the byte order mark looked for
};

// The table of a whole text; `source` names it in messages.
ObservedTable parseObservations(std::string_view text, const std::string& source, const ObservedLayout& layout);
// The table of a file, read in blocks. A file that cannot be opened or read
// is refused in `error`: cannot open the observation file "obs.txt": No such file or directory
ObservedTable readObservationFile(const std::string& fileName, const ObservedLayout& layout);

// The snow water equivalent of each day of a table of the standard layout,
// for the doors that compare it alone (pointsnow-ensemble, snowplot).
struct ObservedSweDay {
  int year = 0;
  int month = 0;
  int day = 0;
  double swe = 0.0;  // snow water equivalent on the ground (m)
};

struct ObservedText {
  std::vector<ObservedSweDay> days;  // in file order, the days with a snow water equivalent
  std::string error;                 // as ObservedTable's; also a file without any snow water equivalent
};

// The days with a snow water equivalent of a table (its error kept); refused
// when the table has rows but none of them observes it (a file of depths).
ObservedText sweDaysOf(const ObservedTable& table, const std::string& source);
// The days of an observation file's text (the standard layout).
ObservedText parseObservedSwe(std::string_view text, const std::string& source);

}  // namespace pointsnow
