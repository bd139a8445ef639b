// The command line of a tool: long options ("--seed 7" or "--seed=7"), a few
// one-letter forms ("-o FILE"), positional arguments, and the shared
// behaviour of every tool: --help, --version, messages on standard error and
// the exit statuses 0 (done), 1 (input or output failure), 2 (wrong command line).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/calendar.hpp"

namespace pointsnow::tools {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

// A command line the tool cannot act on.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;       // long name without the dashes
  char shortName = 0;     // one-letter form, 0 for none
  std::string valueName;  // shown in the help; empty for an option without value
  std::string help;       // one or more sentences
};

struct PositionalSpec {
  std::string name;  // shown in the synopsis
  std::string help;
  bool required = true;
};

struct ToolDescription {
  std::string name;
  std::string summary;  // one line
  std::vector<PositionalSpec> positionals;
  std::vector<OptionSpec> options;  // --help and --version are added
  std::string details;              // paragraphs after the options
};

class ParsedCommandLine {
 public:
  bool has(const std::string& name) const { return values_.count(name) > 0; }
  std::optional<std::string> text(const std::string& name) const;
  const std::vector<std::string>& positionals() const { return positionals_; }

  // Typed values; the fallback when the option is absent. A value that does
  // not convert is a UsageError naming the option.
  double real(const std::string& name, double fallback) const;
  long integer(const std::string& name, long fallback) const;
  CivilDate date(const std::string& name, const CivilDate& fallback) const;
  // A comma-separated list of `count` reals.
  std::vector<double> reals(const std::string& name, const std::vector<double>& fallback) const;

 private:
  friend ParsedCommandLine parseCommandLine(const std::vector<std::string>&, const ToolDescription&);
  std::map<std::string, std::string> values_;
  std::vector<std::string> positionals_;
};

// Parses the arguments after the program name against the description.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, const ToolDescription& tool);

std::string helpText(const ToolDescription& tool);
std::string versionText(const ToolDescription& tool);  // "<tool> <version>"

// Runs `body` with the parsed command line; handles --help and --version,
// reports errors on standard error and returns the exit status.
int runTool(int argc, char** argv, const ToolDescription& tool,
            const std::function<void(const ParsedCommandLine&)>& body);

}  // namespace pointsnow::tools
