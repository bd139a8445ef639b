#include "tools/common/file_output.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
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
  fs::path partial = path;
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
  fs::rename(partial, path, error);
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

}  // namespace pointsnow::tools
