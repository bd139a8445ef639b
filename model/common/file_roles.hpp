// What a program does with each file it names: the files it reads and the
// files it writes. A program must never write over one of its own inputs
// (the same file under another spelling, a hard or a symbolic link counts), nor
// write two of its outputs to one file, where the second would replace the first.
#pragma once

#include <string>
#include <vector>

namespace pointsnow {

// A file a program names and what the file is to it.
struct FileRole {
  std::string role;  // how messages name it: "the parameter file", "the --save-state file"
  std::string name;  // as the program opens it
};

// Refuses, before anything is written, an output that is one of the inputs
// (the same existing regular file: device and inode) or the same file as an
// output before it (also when neither exists yet), with an InputError:
//   the output file "param.dat" is the parameter file: refusing to overwrite an input
//   the output file "./p.dat" is the parameter file "p.dat": refusing to overwrite an input
//   the --save-state file "a.txt" is the output file: refusing to write two outputs to one file
void refuseOutputsOverInputs(const std::vector<FileRole>& outputs, const std::vector<FileRole>& inputs);

}  // namespace pointsnow
