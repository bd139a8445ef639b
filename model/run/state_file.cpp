// The state file: the format's name and version on the first line, then one
// named value per line, in a fixed order: name, value, unit and what the
// value is, in aligned columns a person can check; a last line "end" shows
// the state is whole. Reals are
// written in the shortest form that reads back to the identical float (a NaN
// with its bit pattern), so that a continued run starts from exactly the
// bits the saving run held.
#include "model/run/state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <system_error>

#include "model/common/number_format.hpp"
#include "model/common/value_domains.hpp"
#include "pointsnow/errors.hpp"
#include "pointsnow/files.hpp"
#include "pointsnow/records.hpp"
#include "pointsnow/state.hpp"
#include "support/atomic_file.hpp"
#include "support/number_grammar.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

constexpr std::string_view formatName = "pointsnow state";  // the first line is "# pointsnow state <version>"
constexpr std::string_view endLine = "end";
constexpr std::size_t longestHistory = 100000000;  // entries: more than any time step the model accepts gives
// Bytes a state file may hold: a day of one-second steps in both histories
// takes some 10 MB.
constexpr std::size_t longestStateFile = std::size_t{64} << 20;

std::string stateReal(float value) {
  if (value != value) {
    char hex[16];
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto end = std::to_chars(hex, hex + sizeof hex, bits, 16).ptr;
    return "nan(0x" + std::string(hex, end) + ")";
  }
  return pointsnow::realText(value);
}

bool parseWhole(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parseWhole(std::string_view text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parseReal(std::string_view text, float& value) {
  constexpr std::string_view nanStart = "nan(0x";
  if (text.starts_with(nanStart) && text.ends_with(")")) {
    std::uint32_t bits = 0;
    const std::string_view hex = text.substr(nanStart.size(), text.size() - nanStart.size() - 1);
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    if (error != std::errc() || end != hex.data() + hex.size()) return false;
    value = std::bit_cast<float>(bits);
    return value != value;
  }
  // The run's own infinities, as the writer writes them: a state holds every
  // value the run carries, finite or not.
  if (text == "inf" || text == "-inf") {
    value = text == "inf" ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return true;
  }
  // Any other value by the grammar of every input (the same float, or a refusal).
  return convertReal(text, value).empty();
}

// The values before the histories, in file order: name, unit, kind, and
// where the value lives in the state.
struct Field {
  enum class Kind { real, integer, steps, flag };
  std::string_view name;
  std::string_view unit;
  std::string_view meaning;
  Kind kind;
  float* (*real)(SavedState&);
  int* (*integer)(SavedState&);
  ValueDomain domain{};  // of a real: the values it can take
  bool anyReal = false;  // a real of any value, not a number included
  // The forcing header's value whose domain a saved value also keeps (a
  // state is where a run starts, as the header is): empty for none.
  std::string_view headerValue{};
};
using Kind = Field::Kind;
constexpr Field realField(std::string_view name, std::string_view unit, std::string_view meaning,
                          float* (*at)(SavedState&), ValueDomain domain = anyFinite()) {
  return {name, unit, meaning, Kind::real, at, nullptr, domain};
}
// A real within the domain of the forcing header's value `headerValue`.
constexpr Field headerLikeField(std::string_view name, std::string_view unit, std::string_view meaning,
                                float* (*at)(SavedState&), std::string_view headerValue) {
  Field field{name, unit, meaning, Kind::real, at, nullptr, anyFinite()};
  field.headerValue = headerValue;
  return field;
}
// An amount of water, a depth or an age that cannot be negative.
constexpr ValueDomain nonNegative = atLeast(0.0f);
// The refreezing depth: infinite or not a number when the liquid holding
// capacity is 0 (the rule is off and the depth not used); the run checks it
// against the parameters it continues with.
constexpr Field refreezingDepthField() {
  Field field{"refDep", "m", "refreezing depth", Kind::real, [](SavedState& s) { return &s.state.refDep; }, nullptr};
  field.anyReal = true;
  return field;
}
constexpr Field integerField(std::string_view name, std::string_view meaning, int* (*at)(SavedState&)) {
  return {name, "-", meaning, Kind::integer, nullptr, at};
}

constexpr std::array<Field, 26> fields{{
    realField("dt", "hr", "time step", [](SavedState& s) { return &s.dt; }),
    integerField("conductionMethod", "surface heat conduction method",
                 [](SavedState& s) { return &s.conductionMethod; }),
    integerField("groundHeatOption", "ground heat flux option", [](SavedState& s) { return &s.groundHeatOption; }),
    integerField("radiationOption", "radiation option", [](SavedState& s) { return &s.radiationOption; }),
    {"conserveMass", "-", "1: only the rain that reaches the ground can leave the pack", Kind::flag, nullptr, nullptr},
    integerField("year", "date and hour of the end of the last step", [](SavedState& s) { return &s.clock.year; }),
    integerField("month", "", [](SavedState& s) { return &s.clock.month; }),
    integerField("day", "", [](SavedState& s) { return &s.clock.day; }),
    realField("hour", "hr", "", [](SavedState& s) { return &s.clock.hour; }),
    {"steps", "-", "steps run since the start of the first part", Kind::steps, nullptr, nullptr},
    realField("Ub", "kJ/m2", "energy content of snow and soil layer", [](SavedState& s) { return &s.state.Ub; }),
    headerLikeField(
        "SWE", "m", "snow water equivalent on the ground", [](SavedState& s) { return &s.state.SWE; }, "SWE"),
    headerLikeField(
        "tausn", "-", "snow surface age", [](SavedState& s) { return &s.state.tausn; }, "tausn"),
    headerLikeField(
        "SWEc", "m", "snow water equivalent in the canopy", [](SavedState& s) { return &s.state.SWEc; }, "SWEc"),
    refreezingDepthField(),
    realField(
        "totRefDep", "m", "total refreezing depth", [](SavedState& s) { return &s.state.totRefDep; }, nonNegative),
    realField(
        "cumP", "m", "cumulative precipitation", [](SavedState& s) { return &s.totals.cumP; }, nonNegative),
    realField("cumE", "m", "cumulative sublimation from the snow", [](SavedState& s) { return &s.totals.cumE; }),
    realField("cumEc", "m", "cumulative sublimation from the canopy", [](SavedState& s) { return &s.totals.cumEc; }),
    realField("cumMelt", "m", "cumulative melt outflow", [](SavedState& s) { return &s.totals.cumMelt; }),
    headerLikeField(
        "SWE0", "m", "snow on the ground at the start of the first part", [](SavedState& s) { return &s.SWE0; }, "SWE"),
    headerLikeField(
        "SWEc0", "m", "snow in the canopy at the start of the first part", [](SavedState& s) { return &s.SWEc0; },
        "SWEc"),
    realField("MassError", "m", "running mass-balance error of the last step",
              [](SavedState& s) { return &s.MassError; }),
    realField("groundHeatFlux", "kJ/m2/hr", "ground heat flux of the next step (ground heat options 2, 3)",
              [](SavedState& s) { return &s.groundHeatFlux; }),
    realField("Qsi", "kJ/m2/hr", "incoming shortwave carried in the net radiation options",
              [](SavedState& s) { return &s.Qsi; }),
    realField("Qli", "kJ/m2/hr", "incoming longwave carried in the net radiation options",
              [](SavedState& s) { return &s.Qli; }),
}};

std::string valueText(const Field& field, const SavedState& state) {
  SavedState& s = const_cast<SavedState&>(state);  // read only: the accessors serve both ways
  switch (field.kind) {
    case Kind::real:
      return stateReal(*field.real(s));
    case Kind::integer:
      return std::to_string(*field.integer(s));
    case Kind::steps:
      return std::to_string(state.steps);
    case Kind::flag:
      return state.conserveMass ? "1" : "0";
  }
  return "";
}

// Reads the value's text into the state; what was expected when it is not one of its kind.
const char* readValue(const Field& field, SavedState& state, std::string_view text) {
  switch (field.kind) {
    case Kind::real:
      return parseReal(text, *field.real(state)) ? nullptr : "a real number";
    case Kind::integer:
      return parseWhole(text, *field.integer(state)) ? nullptr : "an integer";
    case Kind::steps:
      return parseWhole(text, state.steps) && state.steps >= 0 ? nullptr : "a count of steps";
    case Kind::flag:
      if (text != "0" && text != "1") return "0 or 1";
      state.conserveMass = text == "1";
      return nullptr;
  }
  return "a value";
}

constexpr std::string_view stepsPerDayName = "stepsPerDay";

// The values a saved real can take: the forcing header's for the snow a run
// starts from (SWE up to 100 m, as the header refuses more), else its own.
const ValueDomain& domainOf(const Field& field) {
  if (!field.headerValue.empty()) {
    for (const HeaderField& header : headerFields) {
      if (header.name == field.headerValue) return header.domain;
    }
  }
  return field.domain;
}

}  // namespace

int stateLine(std::string_view name) {
  for (std::size_t n = 0; n < fields.size(); ++n) {
    if (fields[n].name == name) return static_cast<int>(n) + 2;
  }
  return static_cast<int>(fields.size()) + 2;  // stepsPerDay, the line before the histories
}

// One line: name, value and unit in aligned columns, then the meaning.
void appendLine(std::string& text, std::string_view name, std::string_view value, std::string_view unit,
                std::string_view meaning) {
  constexpr std::size_t nameWidth = 18;
  constexpr std::size_t valueWidth = 16;
  constexpr std::size_t unitWidth = 10;
  const auto padded = [&text](std::string_view word, std::size_t width) {
    text.append(word);
    text.append(word.size() < width ? width - word.size() : 1, ' ');
  };
  padded(name, nameWidth);
  padded(value, valueWidth);
  if (meaning.empty()) {
    text.append(unit);
  } else {
    padded(unit, unitWidth);
    text.append(meaning);
  }
  text.push_back('\n');
}

std::string stateText(const SavedState& state) {
  std::string text = "# ";
  text.append(formatName).append(" ").append(std::to_string(stateFormatVersion)).append("\n");
  for (const Field& field : fields) appendLine(text, field.name, valueText(field, state), field.unit, field.meaning);
  appendLine(text, stepsPerDayName, std::to_string(state.TsHistory.size()), "-",
             "entries of each 24-hour history, oldest first");
  for (std::size_t n = 0; n < state.TsHistory.size(); ++n) {
    appendLine(text, "TsHistory(" + std::to_string(n + 1) + ")", stateReal(state.TsHistory[n]), "C",
               n == 0 ? "surface temperature (-9999: none)" : "");
  }
  for (std::size_t n = 0; n < state.TaveHistory.size(); ++n) {
    appendLine(text, "TaveHistory(" + std::to_string(n + 1) + ")", stateReal(state.TaveHistory[n]), "C",
               n == 0 ? "average temperature of snow and soil layer (-9999: none)" : "");
  }
  text.append(endLine).append("\n");
  return text;
}

namespace {

// The pieces one after the other.
std::string text(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (const std::string_view piece : pieces) joined.append(piece);
  return joined;
}

// The lines of a state text, each split into its blank-separated words.
class StateLines {
 public:
  StateLines(std::string_view text, const std::string& source) : text_(text), source_(source) {}

  // The words of the next line; an error at the end of the text.
  const std::vector<std::string_view>& next(std::string_view expected) {
    if (pos_ >= text_.size()) failAt(lineNumber_ + 1, "the state ends before " + std::string(expected));
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    words_.clear();
    std::size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      std::size_t stop = at;
      while (stop < line.size() && line[stop] != ' ' && line[stop] != '\t') ++stop;
      if (stop > at) words_.push_back(line.substr(at, stop - at));
      at = stop;
    }
    return words_;
  }

  bool atEnd() const { return pos_ >= text_.size(); }

  // Refuses the state for a problem on the line read last.
  [[noreturn]] void fail(const std::string& problem) const { failAt(lineNumber_, problem); }
  [[noreturn]] void failAt(int line, const std::string& problem) const {
    throw InputError(source_ + ":" + std::to_string(line) + ": " + problem);
  }

  // The value of "name value unit [meaning]"; any other line is an error.
  std::string_view value(std::string_view name, std::string_view unit) {
    const std::vector<std::string_view>& words = next(text({"the value ", name}));
    const std::string expected = text({"\"", name, " <value> ", unit, "\""});
    if (words.empty() || words[0] != name) {
      const std::string found = words.empty() ? std::string("an empty line") : quotedText(words[0]);
      fail(text({"expected the value ", name, " (", expected, "), found ", found}));
    }
    if (words.size() < 3 || words[2] != unit) fail(text({"expected ", expected, " for the value ", name}));
    return words[1];
  }

 private:
  std::string_view text_;
  const std::string& source_;
  std::size_t pos_ = 0;
  int lineNumber_ = 0;
  std::vector<std::string_view> words_;
};

}  // namespace

SavedState parseState(std::string_view text, const std::string& sourceName) {
  StateLines lines(text, sourceName);
  const std::vector<std::string_view>& first = lines.next("its first line");
  if (first.size() != 4 || first[0] != "#" || first[1] != "pointsnow" || first[2] != "state") {
    lines.fail("not a state file: expected \"# " + std::string(formatName) + " " + std::to_string(stateFormatVersion) +
               "\" on the first line");
  }
  int version = 0;
  if (!parseWhole(first[3], version) || version != stateFormatVersion) {
    lines.fail("a state file of format version " + escapedText(first[3]) + ": this program reads version " +
               std::to_string(stateFormatVersion));
  }
  SavedState state;
  for (const Field& field : fields) {
    const std::string_view value = lines.value(field.name, field.unit);
    if (const char* expected = readValue(field, state, value)) {
      lines.fail(std::string(field.name) + ": expected " + expected + ", found " + quotedText(value));
    }
    if (field.kind == Kind::real && !field.anyReal) {
      if (const auto problem = impossibleValueProblem(domainOf(field), *field.real(state), field.unit)) {
        lines.fail(std::string(field.name) + ": " + *problem);
      }
    }
  }
  long long entries = 0;
  const std::string_view count = lines.value(stepsPerDayName, "-");
  if (!parseWhole(count, entries) || entries < 1 || static_cast<std::size_t>(entries) > longestHistory) {
    lines.fail(std::string(stepsPerDayName) + ": expected a count of history entries, found " + quotedText(count));
  }
  for (auto* history : {&state.TsHistory, &state.TaveHistory}) {
    const std::string prefix = history == &state.TsHistory ? "TsHistory(" : "TaveHistory(";
    for (long long n = 1; n <= entries; ++n) {
      const std::string name = prefix + std::to_string(n) + ")";
      const std::string_view value = lines.value(name, "C");
      float entry = 0.0f;
      if (!parseReal(value, entry)) {
        lines.fail(name + ": expected a real number, found " + quotedText(value));
      }
      if (const auto problem = impossibleValueProblem(anyFinite(), entry, "C")) lines.fail(name + ": " + *problem);
      history->push_back(entry);
    }
  }
  const std::vector<std::string_view>& last = lines.next("its last line \"end\"");
  if (last.size() != 1 || last[0] != endLine) lines.fail("expected the last line \"end\" of the state");
  while (!lines.atEnd()) {
    if (!lines.next("").empty()) lines.fail("unexpected text after the last line \"end\" of the state");
  }
  return state;
}

void writeStateFile(const SavedState& state, const std::string& fileName) {
  writeFileWhole(fileName, stateText(state));
}

SavedState readStateFile(const std::string& fileName) {
  const std::string shown = shownFileName(fileName);
  // A FIFO without a writer reads as empty rather than holding the program
  // (and its signals) until one comes.
  const int fd = openWithoutWaiting(fileName, O_RDONLY);
  if (fd < 0) throw InputError("cannot open the state file \"" + shown + "\": " + std::strerror(errno));
  // Read to a bound far above any state (a day of the shortest time step),
  // so that an endless input such as /dev/zero ends.
  std::string content;
  char chunk[65536];
  int error = 0;
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    content.append(chunk, static_cast<std::size_t>(got));
    if (content.size() > longestStateFile) {
      ::close(fd);
      throw InputError("the state file \"" + shown + "\" is longer than any state (" +
                       std::to_string(longestStateFile) + " bytes): not a state file");
    }
  }
  ::close(fd);
  if (error != 0) throw InputError("cannot read the state file \"" + shown + "\": " + std::strerror(error));
  return parseState(content, shown);
}

}  // namespace pointsnow
