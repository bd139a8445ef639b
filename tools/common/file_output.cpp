#include "tools/common/file_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "tools/common/quoted_text.hpp"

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

namespace {

// The longest input a tool reads (bytes): far beyond any season's file, and a
// bound on memory whatever the input (/dev/zero, a stream without end).
constexpr std::size_t longestInput = std::size_t{512} << 20;

std::string readBounded(std::istream& in, const std::string& name) {
  std::string content;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (content.size() > longestInput) {
      throw ToolError(name + " is longer than " + std::to_string(longestInput) + " bytes, far beyond any input");
    }
  }
  return content;
}

}  // namespace

std::string readWholeFile(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) throw ToolError(path.string() + " is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path.string());
  std::string content = readBounded(in, path.string());
  if (in.bad()) throw ToolError("cannot read " + path.string());
  return content;
}

std::string readInput(const std::string& name) {
  if (name != "-") return readWholeFile(name);
  return readBounded(std::cin, "the standard input");
}

std::string inputLabel(const std::string& name) { return name == "-" ? "standard input" : name; }

}  // namespace pointsnow::tools

namespace pointsnow::tools {

namespace {

// Device and inode of an existing file; standard input or output for "-".
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool regular;  // a regular file: a device or a pipe is not destroyed by writing it
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

std::optional<FileIdentity> identity(const std::string& name, int standardStream) {
  struct stat status {};
  const int result = name == "-" ? ::fstat(standardStream, &status) : ::stat(name.c_str(), &status);
  if (result != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, S_ISREG(status.st_mode)};
}

// The absolute path a name will have once it is created; empty when unknown.
fs::path futurePath(const std::string& name) {
  std::error_code error;
  fs::path path = fs::weakly_canonical(fs::absolute(name, error), error);
  return error ? fs::path() : path;
}

std::string shown(const FileRole& file) {
  return file.name == "-" ? file.role : file.role + " \"" + printableText(file.name) + "\"";
}

// The other file's role, and its name only where it is spelled differently.
std::string named(const FileRole& file, const FileRole& as) { return file.name == as.name ? file.role : shown(file); }

}  // namespace

void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs) {
  for (std::size_t n = 0; n < outputs.size(); ++n) {
    const FileRole& output = outputs[n];
    const auto target = identity(output.name, STDOUT_FILENO);
    if (target && target->regular) {
      for (const FileRole& input : inputs) {
        if (identity(input.name, STDIN_FILENO) == target)
          throw ToolError(shown(output) + " is " + named(input, output) + ": refusing to overwrite an input");
      }
    }
    for (std::size_t before = 0; before < n; ++before) {
      const FileRole& other = outputs[before];
      if (other.name == "-" && output.name == "-") continue;  // standard output once, as both say
      const auto otherTarget = identity(other.name, STDOUT_FILENO);
      const bool same = target || otherTarget
                            ? target && otherTarget && *target == *otherTarget && target->regular
                            : output.name != "-" && other.name != "-" && !futurePath(output.name).empty() &&
                                  futurePath(output.name) == futurePath(other.name);
      if (same)
        throw ToolError(shown(output) + " is " + named(other, output) + ": refusing to write two outputs to one file");
    }
  }
}

}  // namespace pointsnow::tools
