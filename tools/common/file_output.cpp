#include "tools/common/file_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "support/atomic_file.hpp"

namespace pointsnow::tools {

namespace fs = std::filesystem;

namespace {

// ": No such file or directory" for the errno of a failed open, "" without one.
std::string reasonText(int error) { return error == 0 ? std::string() : ": " + std::string(std::strerror(error)); }

}  // namespace

void writeWholeFile(const fs::path& path, const std::string& content) {
  if (path == "-") {
    std::cout.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushed before the test, since a failed write of buffered data may show only then.
    std::cout.flush();
    if (!std::cout) throw ToolError("cannot write to standard output");
    return;
  }
  const std::string failure = writeFileAtomically(path.string(), content);
  if (!failure.empty()) throw ToolError(failure);
}

namespace {

// The longest input a tool reads (bytes): far beyond any season's file, and a
// bound on memory whatever the input (a stream without end).
constexpr std::size_t longestInput = std::size_t{512} << 20;
// The longest line of an input (bytes), as the model's readers take it: far
// above any real line (a table row of 67 columns is some 900 bytes), so that
// an input without line ends (/dev/zero, a binary file) fails at its first
// line, after 1 MiB, not after the whole of longestInput.
constexpr std::size_t longestLine = std::size_t{1} << 20;

std::string readBounded(std::istream& in, const std::string& name) {
  std::string content;
  char chunk[65536];
  std::size_t lineStart = 0;  // where the line being read begins in content
  long long lineNumber = 1;
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    const std::size_t before = content.size();
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
    for (std::size_t at = content.find('\n', before); at != std::string::npos; at = content.find('\n', at + 1)) {
      lineStart = at + 1;
      ++lineNumber;
    }
    if (content.size() - lineStart > longestLine) {
      throw ToolError(name + ":" + std::to_string(lineNumber) + ": the line is longer than " +
                      std::to_string(longestLine) + " bytes, far beyond any line of an input");
    }
    if (content.size() > longestInput) {
      throw ToolError(name + " is longer than " + std::to_string(longestInput) + " bytes, far beyond any input");
    }
  }
  return content;
}

}  // namespace

std::string readWholeFile(const fs::path& path) {
  std::error_code ignored;
  // Tested first because some platforms let a directory be opened and fail only on reading. With
  // the error code, a missing path does not throw here and is reported by the open below.
  if (fs::is_directory(path, ignored)) throw ToolError(path.string() + " is a directory");
  // Cleared so that an earlier call's error cannot appear as the reason.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path.string() + reasonText(errno));
  std::string content = readBounded(in, path.string());
  // Reaching the end sets only the eof and fail bits; bad means a real read error.
  if (in.bad()) throw ToolError("cannot read " + path.string());
  return content;
}

std::string readInput(const std::string& name) {
  if (name != "-") return readWholeFile(name);
  return readBounded(std::cin, "standard input");
}

std::string inputLabel(const std::string& name) { return name == "-" ? "standard input" : name; }

}  // namespace pointsnow::tools

namespace pointsnow::tools {

void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs) {
  // Thrown as ToolError, so the refusal ends with status 1, not as a usage error.
  if (const auto refusal = outputOverInputRefusal(outputs, inputs, DashName::standardStreams))
    throw ToolError(*refusal);
}

}  // namespace pointsnow::tools
