// Files the programs write whole: a state file, a summary. They are written
// through a temporary file beside the target and a rename, so that a crash
// never leaves half a file, and the target is touched only when the new
// content is complete.
#pragma once

#include <string>

namespace pointsnow {

// Writes `content` as the file `fileName`. A target that is not a regular
// file (a device, a pipe) is written in place; a symbolic link keeps its
// place and the file it names is replaced. An OutputError naming the file
// when it cannot be written (the target is then as it was).
void writeFileWhole(const std::string& fileName, const std::string& content);

}  // namespace pointsnow
