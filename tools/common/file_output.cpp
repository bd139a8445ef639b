#include "tools/common/file_output.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace pointsnow::tools {

namespace fs = std::filesystem;

void writeWholeFile(const fs::path& path, const std::string& content) {
  if (path == "-") {
    std::cout.write(content.data(), static_cast<std::streamsize>(content.size()));
    std::cout.flush();
    if (!std::cout) throw ToolError("cannot write to standard output");
    return;
  }
  // A device, a pipe or any other file that is not a regular file is written
  // in place: renaming a temporary file over it would replace it (as root,
  // even /dev/null) with a regular file.
  std::error_code statusError;
  const fs::file_status status = fs::status(path, statusError);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) throw ToolError(path.string() + " is a directory");
    std::ofstream out(path, std::ios::binary);
    if (!out) throw ToolError("cannot open " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw ToolError("cannot write " + path.string());
    return;
  }
  // A symbolic link keeps pointing where it did: the file it names is replaced.
  const fs::path target = fs::exists(status) ? fs::canonical(path, statusError) : path;
  fs::path partial = target;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError("cannot create " + partial.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw ToolError("cannot write " + partial.string());
    }
  }
  std::error_code error;
  fs::rename(partial, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw ToolError("cannot replace " + path.string() + ": " + error.message());
  }
}

std::string readWholeFile(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) throw ToolError(path.string() + " is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path.string());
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
