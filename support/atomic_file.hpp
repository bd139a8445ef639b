// Files written whole: a state file, a summary, a tool's output. The content
// goes to a temporary file beside the target, is flushed to the disk (fsync)
// and renamed over the target, so that a crash never leaves half a file and
// the target is touched only when the new content is complete.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pointsnow {

// Writes `content` as the file `fileName`. A target that is not a regular
// file (a device, a pipe) is written in place; a symbolic link keeps its
// place and the file it names is replaced. Empty when it is written, else
// the message naming the file (the target is then as it was):
//   cannot write "out/summary.csv": No space left on device
std::string writeFileAtomically(const std::string& fileName, std::string_view content);

// Opens `fileName` with `flags` (O_RDONLY, O_WRONLY | O_TRUNC, ...) without
// waiting without end for the other end of a FIFO: that is waited for 2
// seconds at most, and not past a signal (SIGTERM, SIGINT); then a FIFO no
// program reads is refused (ENXIO) and one no program writes reads as empty,
// instead of holding the program, and its signals, until one comes. The
// descriptor then blocks as usual; -1 with errno set when it cannot be opened.
// `mode` is that of a file O_CREAT makes (the umask applies).
int openWithoutWaiting(const std::string& fileName, int flags, mode_t mode = 0666);

}  // namespace pointsnow
