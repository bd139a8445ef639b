/*
 * Turns a tool's arguments into option texts and positionals checked against its description, and
 * lays out the help from that same description. runTool drives the whole: it looks for --help and
 * --version first, then parses, then passes the result to the tool's body. Values stay text until
 * the body asks for them through a typed getter, so a malformed number shows up while the body
 * runs. Errors travel as exceptions to runTool, which turns them into a message and an exit
 * status.
 */
#include "tools/common/command_line.hpp"

#include <exception>
#include <iostream>
#include <new>
#include <sstream>

#include "support/out_of_memory.hpp"
#include "tools/common/file_output.hpp"
#include "tools/common/number_text.hpp"
#include "tools/common/quoted_text.hpp"

namespace pointsnow::tools {

namespace {

constexpr std::size_t helpIndent = 28;  // column where option help starts
constexpr std::size_t helpWidth = 79;   // right margin of the help text

const OptionSpec* findOption(const ToolDescription& tool, const std::string& name) {
  for (const auto& option : tool.options)
    if (option.name == name) return &option;
  return nullptr;
}

const OptionSpec* findShortOption(const ToolDescription& tool, char name) {
  for (const auto& option : tool.options)
    if (option.shortName != 0 && option.shortName == name) return &option;
  return nullptr;
}

// Appends `text` word-wrapped between `indent` and the right margin; the
// first line continues wherever the output stands (`column`).
void appendWrapped(std::string& out, const std::string& text, std::size_t indent, std::size_t column) {
  // Reading with >> splits at any whitespace, so line breaks and runs of blanks in the text
  // vanish; a text without words still yields the closing line end.
  std::istringstream words(text);
  std::string word;
  bool first = true;
  while (words >> word) {
    // The 1 counts the blank before the word: at column 74 a 4-letter word ends at 79 and stays, a
    // 5-letter one moves down. A word longer than a line is never split.
    if (!first && column + 1 + word.size() > helpWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  out += '\n';
}

// One entry of the help's argument or option list: `head` (the name as it is
// typed), then `help` wrapped from the help column on; a head too wide for
// that column gets a line of its own.
void appendHelpEntry(std::string& out, const std::string& head, const std::string& help) {
  out += head;
  // The 2 keeps at least two blanks between head and help: a head of 26 characters still shares
  // its line, one of 27 does not.
  if (head.size() + 2 > helpIndent) {
    out += '\n';
    out.append(helpIndent, ' ');
  } else {
    out.append(helpIndent - head.size(), ' ');
  }
  appendWrapped(out, help, helpIndent, helpIndent);
}

}  // namespace

std::optional<std::string> ParsedCommandLine::text(const std::string& name) const {
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

double ParsedCommandLine::real(const std::string& name, double fallback) const {
  auto value = text(name);
  if (!value) return fallback;
  auto parsed = parseDecimal(*value);
  if (!parsed) throw UsageError("option --" + name + ": " + quotedText(*value) + " is not a number");
  return *parsed;
}

long ParsedCommandLine::integer(const std::string& name, long fallback) const {
  auto value = text(name);
  if (!value) return fallback;
  auto parsed = parseInteger(*value);
  if (!parsed) throw UsageError("option --" + name + ": " + quotedText(*value) + " is not a whole number");
  return *parsed;
}

CivilDate ParsedCommandLine::date(const std::string& name, const CivilDate& fallback) const {
  auto value = text(name);
  if (!value) return fallback;
  auto parsed = parseIsoDate(*value);
  if (!parsed)
    throw UsageError("option --" + name + ": " + quotedText(*value) + " is not a date of the form YYYY-MM-DD");
  return *parsed;
}

// The length of the fallback is also the number of items a given list must have, so callers can
// index the result up to that length.
std::vector<double> ParsedCommandLine::reals(const std::string& name, const std::vector<double>& fallback) const {
  auto value = text(name);
  if (!value) return fallback;
  std::vector<double> result;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = value->find(',', begin);
    // For "0.8,2.4" the comma at 3 gives "0.8", begin moves to 4 and the rest gives "2.4". A
    // trailing comma leaves an empty last item, which is parsed like the others, not skipped.
    const std::string item = value->substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    auto parsed = parseDecimal(item);
    if (!parsed) throw UsageError("option --" + name + ": " + quotedText(item) + " is not a number");
    result.push_back(*parsed);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  if (result.size() != fallback.size())
    throw UsageError("option --" + name + ": expected " + std::to_string(fallback.size()) +
                     " comma-separated numbers, got " + std::to_string(result.size()));
  return result;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, const ToolDescription& tool) {
  ParsedCommandLine parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone dash counts as a positional because file names use it for the standard streams; after
    // "--" even arguments that start with a dash land here.
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      parsed.positionals_.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> inlineValue;
    if (argument.rfind("--", 0) == 0) {
      std::string name = argument.substr(2);
      // Only the first '=' separates name from value, so "--a=b=c" gives option a the value "b=c".
      const std::size_t equals = name.find('=');
      if (equals != std::string::npos) {
        inlineValue = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      option = findOption(tool, name);
      if (option == nullptr) throw UsageError("unknown option --" + escapedText(name));
    } else {
      if (argument.size() != 2) throw UsageError("unknown option " + escapedText(argument));
      option = findShortOption(tool, argument[1]);
      if (option == nullptr) throw UsageError("unknown option " + escapedText(argument));
    }
    if (option->valueName.empty()) {
      if (inlineValue) throw UsageError("option --" + option->name + " takes no value");
      parsed.values_[option->name] = "";
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= arguments.size()) throw UsageError("option --" + option->name + " needs a value");
      // The next argument is taken whatever it looks like, so a value may start with a dash, as in
      // "--initial-state -5,0,0,0,-9999"; advancing i keeps it from being read twice.
      inlineValue = arguments[++i];
    }
    // Values are kept under the long name even when the short form was typed, so getters need only
    // that name; a repeated option overwrites the earlier value.
    parsed.values_[option->name] = *inlineValue;
  }
  std::size_t required = 0;
  for (const auto& positional : tool.positionals)
    if (positional.required) ++required;
  if (parsed.positionals_.size() < required) {
    // The count of given positionals is the index of the first one lacking: with two required and
    // one given, entry 1 is named. This relies on required positionals being listed before
    // optional ones.
    const auto& missing = tool.positionals[parsed.positionals_.size()];
    throw UsageError("missing argument " + missing.name);
  }
  if (parsed.positionals_.size() > tool.positionals.size())
    throw UsageError("unexpected argument " + quotedText(parsed.positionals_[tool.positionals.size()]));
  return parsed;
}

std::string helpText(const ToolDescription& tool) {
  std::string out = "Usage: " + tool.name + " [options]";
  for (const auto& positional : tool.positionals)
    out += positional.required ? " " + positional.name : " [" + positional.name + "]";
  out += "\n";
  appendWrapped(out, tool.summary, 0, 0);
  if (!tool.positionals.empty()) {
    out += "\nArguments:\n";
    for (const auto& positional : tool.positionals) appendHelpEntry(out, "  " + positional.name, positional.help);
  }
  // A copy, because the two shared options are added for display only; parseCommandLine does not
  // know them and runTool answers them before parsing.
  std::vector<OptionSpec> options = tool.options;
  options.push_back({"help", 'h', "", "Show this help and exit."});
  options.push_back({"version", 0, "", "Show the tool's name and version and exit."});
  out += "\nOptions:\n";
  for (const auto& option : options) {
    std::string head = "  ";
    if (option.shortName != 0) head += std::string("-") + option.shortName + ", ";
    head += "--" + option.name;
    if (!option.valueName.empty()) head += " " + option.valueName;
    appendHelpEntry(out, head, option.help);
  }
  if (!tool.details.empty()) {
    out += '\n';
    std::istringstream paragraphs(tool.details);
    std::string line;
    std::string paragraph;
    // Lines of a paragraph are joined with blanks and wrapped as one text, so single line breaks
    // in details do not show in the help; empty lines do.
    auto flush = [&]() {
      if (!paragraph.empty()) appendWrapped(out, paragraph, 0, 0);
      paragraph.clear();
    };
    while (std::getline(paragraphs, line)) {
      if (line.empty()) {
        flush();
        out += '\n';
      } else {
        paragraph += (paragraph.empty() ? "" : " ") + line;
      }
    }
    flush();
  }
  out += '\n';
  appendWrapped(
      out,
      "Exit status: 0 when the work is done; 1 when an input cannot be read or used or the output cannot "
      "be written (no output file is written then); 2 when the command line is wrong; 3 when memory runs out.",
      0, 0);
  return out;
}

std::string versionText(const ToolDescription& tool) { return tool.name + " " + POINTSNOW_VERSION + "\n"; }

int runTool(int argc, char** argv, const ToolDescription& tool,
            const std::function<void(const ParsedCommandLine&)>& body) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // This pass runs before parsing so that help is shown even when other arguments are wrong or
  // missing.
  for (const auto& argument : arguments) {
    // Past "--" everything is positional, so a later "--help" must reach the parser as plain text.
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      std::cout << helpText(tool);
      return exitSuccess;
    }
    if (argument == "--version") {
      std::cout << versionText(tool);
      return exitSuccess;
    }
  }
  // The body runs inside the try, so a UsageError from a getter it calls also ends with status 2.
  // The specific handlers must stand before the one for std::exception, their common base, which
  // would otherwise catch them first.
  try {
    body(parseCommandLine(arguments, tool));
    return exitSuccess;
  } catch (const UsageError& error) {
    std::cerr << tool.name << ": " << printableMessage(error.what()) << "\nTry '" << tool.name
              << " --help' for more information.\n";
    return exitUsage;
  } catch (const ToolError& error) {
    std::cerr << tool.name << ": " << printableMessage(error.what()) << "\n";
    return exitFailure;
  } catch (const std::bad_alloc&) {
    std::cerr << tool.name << ": " << pointsnow::outOfMemoryText << "\n";
    return pointsnow::exitOutOfMemory;
  } catch (const std::exception& error) {
    std::cerr << tool.name << ": " << printableMessage(error.what()) << "\n";
    return exitFailure;
  }
}

}  // namespace pointsnow::tools
