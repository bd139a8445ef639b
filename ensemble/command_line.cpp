/*
 * Turns the arguments of the ensemble program into a CommandLine and supplies its help and version
 * texts. One pass from left to right sets options as they are met and collects the other arguments
 * as file names, which are counted and assigned to control, members and summary only after the
 * last argument. A request for help or the version ends the pass at once, so the names are not
 * checked then. Each problem found is thrown as an InputError through one helper, and the first
 * one met ends the parse.
 */
#include "ensemble/command_line.hpp"

#include <charconv>
#include <string_view>
#include <vector>

#include "pointsnow/errors.hpp"

namespace pointsnow::ensemble {

namespace {

constexpr std::size_t fileNameCount = 3;  // CONTROL MEMBERS SUMMARY

// Being noreturn, it lets the callers go on after a failed check without an else: the code below a
// check can rely on its condition.
[[noreturn]] void usageError(const std::string& problem) {
  throw InputError(problem + " (pointsnow-ensemble --help shows the usage)");
}

unsigned threadCount(std::string_view text) {
  unsigned count = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, count);
  // The whole text must be the number: "8x" stops the conversion before last, and "", "-2" and "
  // 4" fail at their first character. A number too large for unsigned sets error, so it cannot
  // wrap round into the accepted range.
  if (error != std::errc() || end != last || count < 1 || count > maxThreads) {
    usageError("the option --threads needs a whole number of threads from 1 to " + std::to_string(maxThreads) +
               ", found \"" + std::string(text) + "\"");
  }
  return count;
}

}  // namespace

// Reading starts at args[0], so the caller must leave out the program's own name, which would
// otherwise count as a file name.
CommandLine parseCommandLine(std::span<const char* const> args) {
  CommandLine line;
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (std::size_t n = 0; n < args.size(); ++n) {
    const std::string_view text(args[n]);
    // A lone "-" and an empty argument count as file names, as does everything after "--", so a
    // file called "-x" can be given as "-- -x".
    const bool isOption = !optionsEnded && text.size() > 1 && text.front() == '-';
    if (!isOption) {
      names.emplace_back(text);
      continue;
    }
    if (text == "--") {
      optionsEnded = true;
      continue;
    }
    if (text == "--help" || text == "-h") {
      // Tested before the rule on the order of options and names, so help is also given after a
      // file name; a wrong argument further left has already thrown.
      line.action = CommandLine::Action::help;
      return line;
    }
    if (text == "--version") {
      line.action = CommandLine::Action::version;
      return line;
    }
    // --name VALUE or --name=VALUE
    const std::size_t equals = text.find('=');
    // Without an equals sign, find gives npos and substr keeps the whole text. Only the first sign
    // splits: "--outputs=a=b" has the name "--outputs" and the value "a=b".
    const std::string_view name = text.substr(0, equals);
    const bool takesValue = name == "--threads" || name == "--outputs" || name == "--observed";
    const bool isFlag = name == "--conserve-mass" || name == "--accept-units";
    if (!isFlag && !takesValue) usageError("unknown option " + std::string(text));
    if (!names.empty()) usageError("the option " + std::string(name) + " must come before the file names");
    if (isFlag) {
      // Even "--conserve-mass=" with nothing after the sign is refused.
      if (equals != std::string_view::npos) usageError("the option " + std::string(name) + " takes no value");
      (name == "--conserve-mass" ? line.conserveMass : line.acceptUnits) = true;
      continue;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = std::string(text.substr(equals + 1));
    } else {
      if (n + 1 >= args.size()) usageError("the option " + std::string(name) + " needs a value");
      // Advancing n here keeps the loop from reading the value again as an option or a file name.
      // The value is taken even if it starts with a dash.
      value = args[++n];
    }
    // An empty thread count is left to threadCount, whose message gives the allowed range. A
    // repeated option overwrites the earlier value.
    if (name == "--threads") {
      line.threads = threadCount(value);
    } else if (value.empty()) {
      usageError("the option " + std::string(name) + " needs a " + (name == "--outputs" ? "folder" : "file") + " name");
    } else if (name == "--outputs") {
      line.outputsDir = value;
    } else {
      // Only --observed is left here; a further name added to takesValue needs its own branch, or
      // its value would land in observed.
      line.observed = value;
    }
  }
  if (names.size() < fileNameCount) {
    usageError("three file names are needed, CONTROL MEMBERS SUMMARY; " + std::to_string(names.size()) + " given");
  }
  if (names.size() > fileNameCount) {
    // names[3] exists because the count is above three; any names beyond the fourth are not
    // listed.
    usageError("more than three file names: " + names[0] + ", " + names[1] + ", " + names[2] + " and " + names[3]);
  }
  for (const std::string& name : names) {
    if (name.empty()) usageError("a file name is empty");
  }
  line.control = names[0];
  line.members = names[1];
  line.summary = names[2];
  return line;
}

// Written by hand, so an option added to or removed from parseCommandLine must be changed here
// too. The adjacent literals join into one string, with each line break written out.
std::string usageText() {
  return "usage: pointsnow-ensemble [--conserve-mass] [--threads N] [--outputs DIR] [--observed FILE]\n"
         "                          [--accept-units] CONTROL MEMBERS SUMMARY\n"
         "\n"
         "Runs the snowpack model once per member of MEMBERS and writes one summary row per\n"
         "member to SUMMARY (CSV).\n"
         "\n"
         "  CONTROL          the control file of the base deck of every member; relative file\n"
         "                   names in it are taken from its folder\n"
         "  MEMBERS          a CSV file with a header row: column member names each member\n"
         "                   (letters, digits, '-', '_', '.'); every other column replaces one\n"
         "                   value of the base deck for that member: a parameter or site value\n"
         "                   by name (snowDensity, canopyCover, ...) or position (param7,\n"
         "                   site5), slope, aspect, latitude, radiationOption, or control, a\n"
         "                   control file (relative to MEMBERS) that replaces the base deck;\n"
         "                   an empty cell keeps the base value\n"
         "  SUMMARY          the summary: member, status, message, steps, peak_swe_m,\n"
         "                   peak_date, melt_out_date, cum_precip_m, cum_sublimation_m,\n"
         "                   cum_canopy_sublimation_m, cum_melt_m, mass_balance_error_m,\n"
         "                   peak_depth_m\n"
         "  --conserve-mass  run every member with pointsnow's --conserve-mass\n"
         "  --accept-units   run every member with pointsnow's --accept-units: a forcing\n"
         "                   wrong in most records (as in another unit than the deck's)\n"
         "                   is run as it is; without it such a member fails\n"
         "  --threads N      run the members on N threads (default: every core)\n"
         "  --outputs DIR    also write each member's output file DIR/<member>.dat and console\n"
         "                   DIR/<member>.console, as pointsnow writes them\n"
         "  --observed FILE  daily observed snow water equivalent (year month day m per\n"
         "                   line): adds days_compared, swe_rmse_mm and swe_bias_mm\n"
         "  -h, --help       show this text and exit\n"
         "  --version        show the version and exit\n"
         "  --               end of the options\n"
         "\n"
         "Options come before the file names. SIGINT or SIGTERM stops handing out members:\n"
         "those running finish, the rest are marked interrupted in the summary; a second\n"
         "signal ends the program at once.\n"
         "\n"
         "Exit status:\n"
         "  0    every member ran through its forcing (status ok)\n"
         "  1    a member was stopped by the model or failed (see the summary)\n"
         "  2    a wrong command line, members file, base deck or observation file, or an\n"
         "       output that is one of the inputs; nothing is written\n"
         "  3    an output cannot be written, or memory ran out\n"
         "  128+N  interrupted by signal N (130 SIGINT, 143 SIGTERM); the summary is written\n";
}

std::string versionText() { return std::string("pointsnow-ensemble ") + POINTSNOW_VERSION; }

}  // namespace pointsnow::ensemble
