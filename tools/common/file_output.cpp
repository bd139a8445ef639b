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
    std::cout.flush();
    if (!std::cout) throw ToolError("cannot write to standard output");
    return;
  }
  const std::string failure = writeFileAtomically(path.string(), content);
  if (!failure.empty()) throw ToolError(failure);
}

std::string readWholeFile(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) throw ToolError(path.string() + " is a directory");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path.string() + reasonText(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw ToolError("cannot read " + path.string());
  return content.str();
}

std::string readInput(const std::string& name) {
  if (name != "-") return readWholeFile(name);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string inputLabel(const std::string& name) { return name == "-" ? "standard input" : name; }

}  // namespace pointsnow::tools

namespace pointsnow::tools {

void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs) {
  if (const auto refusal = outputOverInputRefusal(outputs, inputs, DashName::standardStreams))
    throw ToolError(*refusal);
}

}  // namespace pointsnow::tools
