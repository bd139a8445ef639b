// coltab: turns an output file of pointsnow into a table with a header line
// of the 67 column names and one line of 67 numbers per time step.
//
// Exit status: 0 success, 1 a file could not be opened, read or written or the
// input holds a token that is not a number, 2 a wrong command line, 3 out of
// memory.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_identity.hpp"
#include "support/out_of_memory.hpp"
#include "support/quoted_text.hpp"
#include "tabulator/table_output.hpp"
#include "tabulator/tabulate.hpp"
#include "tabulator/token_reader.hpp"

namespace {

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

constexpr std::string_view usageLine = "Usage: coltab input-file output-file\n";

constexpr std::string_view helpText =
    "Usage: coltab input-file output-file\n"
    "\n"
    "Turns an output file of pointsnow into a table: a header line with the 67\n"
    "column names, then the numbers of the input, 67 to a line, each followed\n"
    "by one blank.\n"
    "\n"
    "  input-file   the output file of pointsnow to read: numbers separated by\n"
    "               blanks, tabs or line ends\n"
    "  output-file  the table to write; created, or emptied if it exists\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the table was written\n"
    "  1  a file could not be opened, read or written, or the input holds a\n"
    "     token that is not a number (the table then ends at that token)\n"
    "  2  the command line is wrong\n"
    "  3  out of memory (what was written stays)\n";

void writeError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Prints to standard output; a failed print (e.g. a closed pipe) is a failure.
int printAndExit(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exitSuccess : exitFailure;
}

int usageError(const std::string& reason) {
  if (!reason.empty()) writeError("coltab: " + reason + "\n");
  writeError(usageLine);
  return exitUsage;
}

// "Error opening input file", the file and the reason, with its line end.
std::string openingInputFailed(const std::string& inputName, int reason) {
  return "Error opening input file \"" + pointsnow::shownFileName(inputName) + "\": " + std::strerror(reason) + "\n";
}

// Closes a file the table was read from or written to; false if closing failed.
bool closeFile(std::FILE* file) { return std::fclose(file) == 0; }

int tabulateFiles(const std::string& inputName, const std::string& outputName) {
  // The input is opened and its first block read before the output is
  // touched, so that a missing or unreadable input leaves an existing table
  // as it was.
  std::FILE* inputFile = std::fopen(inputName.c_str(), "rb");
  if (inputFile == nullptr) {
    writeError(openingInputFailed(inputName, errno));
    return exitFailure;
  }
  coltab::TokenReader input(inputFile);
  input.atEnd();
  if (input.errorCode() != 0) {  // e.g. a directory
    const int reason = input.errorCode();
    closeFile(inputFile);
    writeError(openingInputFailed(inputName, reason));
    return exitFailure;
  }
  // Emptying the output would destroy the input it is the same file as
  // (under another spelling, a hard or a symbolic link).
  if (const auto refusal =
          pointsnow::outputOverInputRefusal({{"the output file", outputName}}, {{"the input file", inputName}})) {
    closeFile(inputFile);
    writeError("Error opening output file: " + *refusal + "\n");
    return exitFailure;
  }
  std::FILE* outputFile = std::fopen(outputName.c_str(), "wb");
  if (outputFile == nullptr) {
    closeFile(inputFile);
    writeError("Error opening output file\n");
    return exitFailure;
  }
  std::setvbuf(outputFile, nullptr, _IONBF, 0);  // TableOutput buffers

  coltab::TableOutput output(outputFile);
  coltab::TabulateResult result = coltab::tabulate(input, output);
  closeFile(inputFile);
  errno = 0;
  if (!closeFile(outputFile) && result.status != coltab::TabulateStatus::writeError) {
    result = {coltab::TabulateStatus::writeError, "Error writing output file", errno != 0 ? errno : EIO};
  }
  if (result.status == coltab::TabulateStatus::complete) return exitSuccess;
  std::string message = result.message;
  if (result.errorCode != 0) message += std::string(": ") + std::strerror(result.errorCode);
  writeError(message + "\n");
  return exitFailure;
}

int runColtab(int argc, char** argv) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
      return printAndExit(helpText);
    } else if (!optionsEnded && argument == "--version") {
      return printAndExit("coltab " COLTAB_VERSION "\n");
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option '" + argument + "'");
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() < 2) return usageError("");
  if (files.size() > 2) return usageError("too many arguments: give one input file and one output file");
  return tabulateFiles(files[0], files[1]);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runColtab(argc, argv);
  } catch (const std::bad_alloc&) {
    writeError("coltab: " + std::string(pointsnow::outOfMemoryText) + "\n");
    return pointsnow::exitOutOfMemory;
  }
}
