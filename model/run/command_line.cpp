/*
 * Turns the program's arguments into a CommandLine record and supplies the texts for help and
 * version. The arguments are read once from left to right, and the first one that breaks a rule
 * ends the parse with an InputError, so a caller gets either a complete record or an exception.
 * Nothing is printed and no file is opened here: the caller acts on the action, the options and
 * the names it gets back.
 */
#include "model/run/command_line.hpp"

#include <string_view>

#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

// Must not return: the parser's checks rely on it to stop, for instance before an argument past
// the end would be read.
[[noreturn]] void usageError(const std::string& problem) {
  throw InputError(problem + " (pointsnow --help shows the usage)");
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> args) {
  CommandLine line;
  bool optionsEnded = false;  // "--" seen: every further argument is a name
  for (std::size_t n = 0; n < args.size(); ++n) {
    const char* arg = args[n];
    const std::string_view text(arg);
    // A lone "-" and an empty argument count as names, not options; the size test also keeps
    // front() off an empty view.
    const bool isOption = !optionsEnded && text.size() > 1 && text.front() == '-';
    if (!isOption) {
      // Tests whether a name was given, not its text, so an empty first name still makes a second
      // one an error.
      if (line.controlFile) usageError("more than one control file name: " + *line.controlFile + " and " + arg);
      line.controlFile = std::string(text);
    } else if (text == "--") {
      optionsEnded = true;
    } else if (text == "--help" || text == "-h") {
      line.action = CommandLine::Action::help;
      // Returns at once, so what follows is not checked: "--help --bogus" gives the help, but
      // "--bogus --help" is a usage error.
      return line;
    } else if (text == "--version") {
      line.action = CommandLine::Action::version;
      return line;
    } else if (text == "--conserve-mass") {
      // Once a control file name is stored, this option is refused rather than applied late.
      if (line.controlFile) usageError("the option --conserve-mass must come before the control file name");
      line.options.conserveMass = true;
    } else if (text == "--accept-units") {
      if (line.controlFile) usageError("the option --accept-units must come before the control file name");
      line.acceptUnits = true;
    } else if (text == "--start-state" || text == "--save-state") {
      if (line.controlFile) usageError("the option " + std::string(text) + " must come before the control file name");
      // Has to come before the ++n below, which would otherwise index past the last argument.
      if (n + 1 >= args.size()) usageError("the option " + std::string(text) + " needs a state file name");
      // Takes the next argument whatever it looks like, so "--save-state --help" names a file
      // "--help". The increment makes the loop step over it, while text still holds the option and
      // selects the field below. A repeated option keeps the last name.
      const std::string name(args[++n]);
      if (name.empty()) usageError("the option " + std::string(text) + " needs a state file name");
      (text == "--start-state" ? line.startState : line.saveState) = name;
    } else {
      usageError("unknown option " + std::string(text));
    }
  }
  // The action is still run here, and controlFile is empty when no name was given.
  return line;
}

// The option names and exit statuses are written out by hand, so a change to parseCommandLine or
// to the exit constants in the header has to be repeated here.
std::string usageText() {
  return "usage: pointsnow [--conserve-mass] [--accept-units] [--start-state FILE] [--save-state FILE]\n"
         "                 [control-file]\n"
         "\n"
         "Runs the snowpack model over the weather records of a forcing file.\n"
         "\n"
         "  control-file     the file that names the forcing, output, parameter, site and\n"
         "                   transmission-factor files and gives the radiation option;\n"
         "                   without it the name is asked for on the console\n"
         "  --conserve-mass  count as the water that can leave the ground snow only the\n"
         "                   precipitation that reaches the ground (rain minus interception,\n"
         "                   plus unloading and canopy melt); without it the classic\n"
         "                   formulation is kept, which lets the mass-balance error grow\n"
         "                   under a canopy\n"
         "  --accept-units   run a forcing that is wrong in most records as it is; without\n"
         "                   it such a forcing is refused before the run (status 2), with\n"
         "                   the unit that explains it (radiation in W/m2 where kJ/m2/hr\n"
         "                   are expected, wind in km/h, precipitation in mm/hr); values\n"
         "                   no measurement can take stay refused\n"
         "  --start-state FILE\n"
         "                   continue the run saved in FILE: its date, hour and state\n"
         "                   replace those of the forcing file's header, whose time step\n"
         "                   and options must be the saved ones; the first record of the\n"
         "                   forcing file is the step after the saved one\n"
         "  --save-state FILE\n"
         "                   after the last step, write everything needed to continue the\n"
         "                   run to FILE (a file of its own: not the --start-state file\n"
         "                   nor any other input)\n"
         "  -h, --help       show this text and exit\n"
         "  --version        show the version and exit\n"
         "  --               end of the options: the next argument is the control file\n"
         "\n"
         "Options come before the control file name.\n"
         "\n"
         "Exit status:\n"
         "  0  the run went through every forcing record\n"
         "  1  the model stopped the run (a negative melt outflow); the output file holds\n"
         "     every step before it\n"
         "  2  bad or missing input, or a usage error (message on standard error)\n"
         "  3  the output file or the state file cannot be opened or written, or memory\n"
         "     ran out (message on standard error)\n"
         "  130, 143  interrupted by SIGINT (Ctrl-C) or SIGTERM: the run ended after the\n"
         "     step in progress, with every output record whole and, with --save-state,\n"
         "     the state after that step; a second signal ends it at once\n"
         "\n"
         "No file the run reads (the control file, the files it names, the --start-state\n"
         "file) is ever written: a run that names one of them as an output is refused.\n";
}

// The std::string on the left makes the + a concatenation, which two plain string literals would
// not allow.
std::string versionText() { return std::string("pointsnow ") + POINTSNOW_VERSION; }

}  // namespace pointsnow
