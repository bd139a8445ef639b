// The outputs of the assimilation's command (the bands as CSV, the picture as
// SVG) through the programs' rules: the one same-file refusal (an output is
// never one of the inputs, nor a second output), the folder checked before
// the run, and the file replaced whole (a temporary file beside it renamed
// over it, so that a Ctrl-C or a full disk leaves the old file).
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pointsnow/errors.hpp"
#include "python/src/core_assimilate.hpp"
#include "support/atomic_file.hpp"
#include "support/file_identity.hpp"

namespace pointsnow::python {

namespace {

using Named = std::vector<std::pair<std::string, std::string>>;  // (role, path)

std::vector<FileRole> rolesOf(const Named& files) {
  std::vector<FileRole> out;
  for (const auto& [role, name] : files) {
    if (!name.empty()) out.push_back({role, name});
  }
  return out;
}

// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Refuses, before anything runs, an output that would overwrite an input or
// another output, that names a folder, a named pipe without a reader (the
// write would block), or lies in a folder that does not exist or cannot be
// written.
void checkOutputs(const Named& outputs, const Named& inputs) {
  if (const auto refusal = outputOverInputRefusal(rolesOf(outputs), rolesOf(inputs))) throw OutputError(*refusal);
  for (const auto& [role, name] : outputs) {
    if (name.empty()) continue;
    const std::string quoted = role + " \"" + name + "\"";
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) throw OutputError(quoted + ": it is a folder: name a file");
      if (S_ISFIFO(status.st_mode)) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw OutputError(quoted + ": a named pipe with no reader: refusing to wait on it");
        ::close(fd);
      }
      if (!S_ISREG(status.st_mode)) continue;  // a device or a pipe is written as a stream
    }
    const std::string folder = folderOf(name);
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0) {
      throw OutputError(quoted + ": the folder \"" + folder + "\" does not exist: " + std::strerror(errno));
    }
    if (!S_ISDIR(folderStatus.st_mode)) throw OutputError(quoted + ": \"" + folder + "\" is not a folder");
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      throw OutputError(quoted + ": the folder \"" + folder + "\" cannot be written into: " + std::strerror(errno));
    }
  }
}

void writeWhole(const std::string& name, const std::string& text) {
  std::string problem;
  {
    py::gil_scoped_release release;
    problem = writeFileAtomically(name, text);
  }
  if (!problem.empty()) throw OutputError(problem);
}

}  // namespace

void bindAssimilateOutputs(py::module_& m) {
  m.def("check_assimilation_outputs", &checkOutputs, py::arg("outputs"), py::arg("inputs"),
        "Raises OutputError when an output (role, path) is an input, a second output, a folder, a pipe with no "
        "reader, or in a folder that does not exist or cannot be written.");
  m.def("write_assimilation_output", &writeWhole, py::arg("path"), py::arg("text"),
        "Writes the text as the file whole (a temporary file renamed over it); OutputError naming the file.");
}

}  // namespace pointsnow::python
