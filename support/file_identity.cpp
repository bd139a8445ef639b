#include "support/file_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

// Device and inode of an existing file; none for a name that leads nowhere.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool regular;  // a regular file (not a device, a pipe, a directory)
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

bool isStandardStream(const std::string& name, DashName dash) {
  return dash == DashName::standardStreams && name == "-";
}

// `standardStream` is the descriptor "-" stands for when it is a stream.
std::optional<FileIdentity> identity(const std::string& name, DashName dash, int standardStream) {
  struct stat status {};
  const int result = isStandardStream(name, dash) ? ::fstat(standardStream, &status) : ::stat(name.c_str(), &status);
  if (result != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, S_ISREG(status.st_mode)};
}

// The absolute path a name will have once it is created (symbolic links of
// the folders that exist resolved); empty when it cannot be worked out.
std::filesystem::path futurePath(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
  return error ? std::filesystem::path() : path;
}

// Two outputs go to the same file: both exist and are one regular file, or
// neither exists and both names lead to the same place. (Two outputs to one
// device, /dev/null say, replace nothing; standard output twice is one stream.)
bool sameTarget(const std::string& a, const std::string& b, DashName dash) {
  if (isStandardStream(a, dash) && isStandardStream(b, dash)) return false;
  const auto first = identity(a, dash, STDOUT_FILENO);
  const auto second = identity(b, dash, STDOUT_FILENO);
  if (first || second) return first && second && *first == *second && first->regular;
  if (isStandardStream(a, dash) || isStandardStream(b, dash)) return false;
  const std::filesystem::path path = futurePath(a);
  return !path.empty() && path == futurePath(b);
}

std::string shown(const FileRole& file, DashName dash) {
  return isStandardStream(file.name, dash) ? file.role : file.role + " \"" + shownFileName(file.name) + "\"";
}

// The other file's role, and its name only where it is spelled differently.
std::string named(const FileRole& file, const FileRole& as, DashName dash) {
  return file.name == as.name ? file.role : shown(file, dash);
}

}  // namespace

std::optional<std::string> outputOverInputRefusal(const std::vector<FileRole>& outputs,
                                                  const std::vector<FileRole>& inputs, DashName dash) {
  for (std::size_t n = 0; n < outputs.size(); ++n) {
    const FileRole& output = outputs[n];
    const auto outputIdentity = identity(output.name, dash, STDOUT_FILENO);
    if (outputIdentity && outputIdentity->regular) {
      for (const FileRole& input : inputs) {
        if (identity(input.name, dash, STDIN_FILENO) == outputIdentity) {
          return shown(output, dash) + " is " + named(input, output, dash) + ": refusing to overwrite an input";
        }
      }
    }
    for (std::size_t before = 0; before < n; ++before) {
      if (sameTarget(outputs[before].name, output.name, dash)) {
        return shown(output, dash) + " is " + named(outputs[before], output, dash) +
               ": refusing to write two outputs to one file";
      }
    }
  }
  return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace pointsnow
