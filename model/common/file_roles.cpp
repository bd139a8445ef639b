#include "model/common/file_roles.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "model/common/quoted_text.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

// Device and inode of an existing file; none for a name that leads nowhere.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool regular;  // a regular file (not a device, a pipe, a directory)
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

std::optional<FileIdentity> identity(const std::string& name) {
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return std::nullopt;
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
// device, /dev/null say, replace nothing.)
bool sameTarget(const std::string& a, const std::string& b) {
  const auto first = identity(a);
  const auto second = identity(b);
  if (first || second) return first && second && *first == *second && first->regular;
  const std::filesystem::path path = futurePath(a);
  return !path.empty() && path == futurePath(b);
}

std::string named(const FileRole& file, const FileRole& as) {
  // The other file's name only where it is spelled differently.
  return file.name == as.name ? file.role : file.role + " \"" + shownFileName(file.name) + "\"";
}

}  // namespace

void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs) {
  for (std::size_t n = 0; n < outputs.size(); ++n) {
    const FileRole& output = outputs[n];
    const auto outputIdentity = identity(output.name);
    const std::string subject = output.role + " \"" + shownFileName(output.name) + "\"";
    // Writing a device or a pipe (a terminal, /dev/null) destroys nothing.
    if (outputIdentity && outputIdentity->regular) {
      for (const FileRole& input : inputs) {
        if (identity(input.name) == outputIdentity) {
          throw InputError(subject + " is " + named(input, output) + ": refusing to overwrite an input");
        }
      }
    }
    for (std::size_t before = 0; before < n; ++before) {
      if (sameTarget(outputs[before].name, output.name)) {
        throw InputError(subject + " is " + named(outputs[before], output) +
                         ": refusing to write two outputs to one file");
      }
    }
  }
}

}  // namespace pointsnow
