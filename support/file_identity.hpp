// Which file a name leads to, and the one refusal of a program to write over
// what it reads. A program must never write over one of its own inputs (the
// same file under another spelling, a hard or a symbolic link counts), nor
// write two of its outputs to one file, where the second would replace the
// first. Each program puts its name in front of the message.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pointsnow {

// A file a program names and what the file is to it.
struct FileRole {
  std::string role;  // how messages name it: "the parameter file", "the --save-state file"
  std::string name;  // as the program opens it
};

// What the name "-" means to a program.
enum class DashName {
  file,             // a file called "-"
  standardStreams,  // standard input among the inputs, standard output among the outputs
};

// The refusal of an output that is one of the inputs (the same existing
// regular file: device and inode) or the same file as an output before it
// (also when neither exists yet); none when every output may be written:
//   the output file "param.dat" is the parameter file: refusing to overwrite an input
//   the output file "./p.dat" is the parameter file "p.dat": refusing to overwrite an input
//   the --save-state file "a.txt" is the output file: refusing to write two outputs to one file
// Writing a device or a pipe (a terminal, /dev/null) destroys nothing: such an
// output is refused neither as an input nor as a second output.
std::optional<std::string> outputOverInputRefusal(const std::vector<FileRole>& outputs,
                                                  const std::vector<FileRole>& inputs, DashName dash = DashName::file);

// True when both names lead to the same existing file (the same device and
// inode): a hard or symbolic link or another spelling of the path counts.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace pointsnow
