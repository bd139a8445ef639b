// Outputs that are written in a scratch place and renamed into place when
// whole: a NetCDF file, a folder of files (a Zarr store). Before anything
// runs, the output is checked against every input and against what its name
// leads to, and locked against a second writer; when it is whole, the scratch
// is flushed to the disk and renamed over the output. The rules are those of
// the programs' own outputs: no input, folder, device or pipe is ever
// replaced, one writer at a time, and an output that is there is whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/file_identity.hpp"

namespace pointsnow {

// What an output is on the disk.
enum class OutputForm {
  file,   // one file written whole (a NetCDF file)
  store,  // a folder of files (a Zarr store)
};

// The names a writer uses for an output, once checked.
struct OutputPlace {
  std::string name;     // as the caller gave it, for messages
  std::string target;   // the name, a symbolic link to an existing file followed: what is replaced
  std::string partial;  // target + ".partial": written, then renamed to `target`
  std::string lock;     // target + ".lock": locked while the output is written, removed after
};

// The file a store of ours holds at its top, beside the store's own files:
// only a folder holding it is ever removed or replaced by a writer (or a
// store written before the mark, whose .zattrs holds "pointsnow_layout").
constexpr const char* storeMarkName = ".pointsnow-store";

// The checks of an output before anything runs. `inputs` are the files and
// stores read (the output may be none of them, nor lie inside a store read);
// `folders` are folders that hold inputs (the output may be written inside
// them but never replace them). Refused, with the message naming the output:
//   the output "fz.zarr" is the forcing: refusing to overwrite an input
//   the output "fz.zarr/o.nc" is inside the forcing "fz.zarr": refusing to write into an input
//   the output "base" is a folder: refusing to replace a folder with a file
//   the output "runs" is a folder that is not a store this program wrote: refusing to replace it
//   the output "o.zarr" is a file, not a store: refusing to replace it with a store
//   the output "node" is a device: refusing to replace it with a file (a pipe, a socket likewise)
//   the output "l.nc" is a symbolic link to "gone.nc", which does not exist: refusing to replace the link
//   cannot write "out/o.nc": the folder "out" does not exist  ("out" is not a folder)
//   the scratch file "o.nc.partial" is a folder: refusing to replace it (a symbolic link, a device,
//     a folder that is not a store this program wrote)
struct OutputCheck {
  std::optional<std::string> refusal;
  OutputPlace place;
};
OutputCheck checkOutputPlace(const FileRole& output, OutputForm form, const std::vector<FileRole>& inputs,
                             const std::vector<FileRole>& folders = {});

// The exclusive lock of an output: the lock file beside it, created and
// locked (flock) without waiting, and removed when released. A scratch
// file that another process has open and locked (an HDF5 file being
// written) counts as held too.
class OutputLock {
 public:
  OutputLock() = default;
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // Empty when taken, else the message (nothing is left behind):
  //   the output "o.nc" is being written by another run: refusing to write it too
  //   cannot write "o.nc": cannot create its lock file "o.nc.lock": Permission denied
  std::string take(const OutputPlace& place);
  // Removes the lock file and lets go of the lock (nothing when not held).
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  std::string lockName_;
  int fd_ = -1;
};

// Creates the scratch folder of a store (it must not exist) with the mark of
// a store of ours in it; the message when it cannot, else empty.
std::string startStore(const OutputPlace& place);

// True when `folder` is a folder holding the mark of a store of ours.
bool isMarkedStore(const std::string& folder);

// Removes the scratch of an output: a file, or a folder that is a store of
// ours (anything else is left and refused). Empty when removed or absent.
std::string removePartial(const OutputPlace& place, OutputForm form);

// Makes the whole scratch the output: its files flushed to the disk, renamed
// over the target (a store of ours that is there is exchanged with it and
// then removed), the folder flushed. Empty when done, else the message:
//   cannot write "out/o.nc": the folder "out" was removed during the run
//   cannot write "o.nc": No space left on device
std::string finishOutput(const OutputPlace& place, OutputForm form);

}  // namespace pointsnow
