// Whole-file input and output: a tool reads its whole input, builds its
// complete output in memory and writes it in one go, so that a failure
// part-way never leaves a partial file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_identity.hpp"

namespace pointsnow::tools {

// A failure a tool reports on standard error before it ends with status 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `content` to `path` through a temporary file in the same directory
// that is renamed over the target only once it is complete; "-" means
// standard output. A target that is not a regular file (a device, a pipe) is
// written in place; a symbolic link keeps its place and its target is
// replaced; the content reaches the disk (fsync) before the rename
// (support/atomic_file.hpp). Throws ToolError on failure (the target is then
// untouched).
void writeWholeFile(const std::filesystem::path& path, const std::string& content);

// The whole content of a file; throws ToolError if it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// The whole of a tool's input: standard input for "-", otherwise the file of
// that name (as readWholeFile).
std::string readInput(const std::string& name);

// The input as messages name it: "standard input" for "-", otherwise the name.
std::string inputLabel(const std::string& name);

// A file a tool names and what it is to the tool (support/file_identity.hpp).
// "-" is standard input among the inputs, standard output among the outputs.
using pointsnow::FileRole;

// Refuses, before anything is written, an output that is one of the inputs
// or the same file as an output before it, with a ToolError: the project's
// one same-file refusal (outputOverInputRefusal):
//   the output file "m.txt" is the input file: refusing to overwrite an input
void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs);

}  // namespace pointsnow::tools
