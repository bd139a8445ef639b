/*
 * Puts an output in place in steps that pass one OutputPlace along. checkOutputPlace derives the
 * target, scratch and lock names and refuses what must not be replaced; OutputLock::take keeps
 * other runs off those names; startStore makes a store's scratch folder; finishOutput flushes the
 * scratch and renames it over the target. A leftover store scratch has to go through removePartial
 * before startStore, whose mkdir fails on a name that exists. After the check, failures come back
 * as message text, and an empty string means success.
 */
#include "support/output_place.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

namespace fs = std::filesystem;

// Largest group-attributes file of a store written before the mark that is read to know it (bytes).
constexpr off_t legacyAttributesBytes = 1 << 20;

std::string inQuotes(const std::string& name) {
  std::string text(1, '"');
  text.append(shownFileName(name)).push_back('"');
  return text;
}

// A role "the output" with the name o.nc gives: the output "o.nc".
std::string shown(const FileRole& file) { return file.role + " " + inQuotes(file.name); }

// The other file's role, and its name only where it is spelled differently.
std::string named(const FileRole& file, const std::string& as) { return file.name == as ? file.role : shown(file); }

// What a name that is neither a regular file nor a folder leads to.
std::string kindOf(mode_t mode) {
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  // Seen only with a mode from lstat, since stat has already followed the link.
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  return "a file";
}

// Device and inode are compared together because inode numbers repeat across file systems. Hard
// links and other spellings of one file match.
bool sameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The absolute path a name has or will have (symbolic links of what exists resolved).
fs::path fullPath(const std::string& name) {
  std::error_code error;
  // The part of the path that exists is resolved and the rest is only normalised, so an output not
  // yet written gets a path too. An error gives an empty path, which isInside takes as not inside.
  fs::path path = fs::weakly_canonical(fs::absolute(name, error), error);
  return error ? fs::path() : path;
}

// True when `inner` lies within the folder `outer` (and is not it).
bool isInside(const fs::path& inner, const fs::path& outer) {
  if (inner.empty() || outer.empty()) return false;
  // Compares whole components, so /d/ab is not inside /d/a. For /d/fz.zarr/o.nc and the folder
  // /d/fz.zarr, the loop uses up "/", "d" and "fz.zarr" and leaves "o.nc": inside. Two equal paths
  // leave nothing, which gives false.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return true;
  }
  return false;
}

std::string folderOf(const std::string& target) {
  // A bare name such as o.nc has no parent path; "." makes it a name that stat and open accept.
  const fs::path folder = fs::path(target).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// The message of a write that failed with `error`: a folder that is gone is named.
std::string writeFailure(const OutputPlace& place, int error) {
  struct stat status {};
  const std::string folder = folderOf(place.target);
  // ENOENT alone does not tell what is gone, so the folder is looked up: if it is missing it is
  // named, otherwise the scratch is. The caller's errno arrives as a copy, which this stat cannot
  // change.
  if (error == ENOENT && ::stat(folder.c_str(), &status) != 0) {
    return "cannot write " + inQuotes(place.name) + ": the folder " + inQuotes(folder) + " was removed during the run";
  }
  if (error == ENOENT) {
    return "cannot write " + inQuotes(place.name) + ": its scratch " + inQuotes(place.partial) +
           " was removed during the run";
  }
  return "cannot write " + inQuotes(place.name) + ": " + std::strerror(error);
}

// Flushes a file or folder to the disk: 0, or the error number.
int flushToDisk(const std::string& name, bool folder) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  // The error number is kept before close, which may set errno itself.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (error == EINVAL || error == EROFS) error = 0;  // a file system that has nothing to flush
  ::close(fd);
  return error;
}

// Flushes the files and folders below, then the top folder, which the walk does not yield.
// Symbolic links are neither followed nor flushed.
int flushStore(const std::string& folder) {
  std::error_code walking;
  for (fs::recursive_directory_iterator it(folder, walking), end; !walking && it != end; it.increment(walking)) {
    const auto type = it->symlink_status(walking).type();
    if (type == fs::file_type::regular || type == fs::file_type::directory) {
      if (const int error = flushToDisk(it->path().string(), type == fs::file_type::directory); error != 0)
        return error;
    }
  }
  // A walk that fails also ends the loop, with files possibly not flushed, so its error must not
  // pass for a normal end.
  if (walking) return walking.value();
  return flushToDisk(folder, true);
}

// True when a name leads into /proc (/dev/stdout, /dev/fd/1, /proc/self/fd/1):
// what it names is a stream of the process, whatever file it is open on.
bool leadsIntoProc(const std::string& name) {
  const auto inProc = [](const fs::path& path) {
    // Looks at the component after the root: /proc/self/fd matches, /process/x does not.
    const auto first = path.begin();
    return path.is_absolute() && first != path.end() && std::next(first) != path.end() && *std::next(first) == "proc";
  };
  std::error_code error;
  fs::path path = fs::absolute(name, error);
  if (error) return false;
  // Follows links one at a time, because resolving /dev/stdout in one go would end at the file it
  // is open on and lose the passage through /proc. The limit of 40 hops ends a cycle of links,
  // with false.
  for (int hop = 0; hop < 40; ++hop) {
    // Resolving the parent catches a folder that is itself a link: with /dev/fd leading to
    // /proc/self/fd, the name /dev/fd/1 is recognised here.
    const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
    if (error) return false;
    if (inProc(folder)) return true;
    if (!fs::is_symlink(path, error)) return false;
    fs::path to = fs::read_symlink(path, error);
    if (error) return false;
    // A relative link counts from the folder that holds the link, not from the working folder.
    path = to.is_absolute() ? to : path.parent_path() / to;
    if (inProc(path.lexically_normal())) return true;
  }
  return false;
}

}  // namespace

bool isMarkedStore(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  const std::string mark = (fs::path(folder) / storeMarkName).string();
  // With lstat, a symbolic link bearing the mark's name does not count as the mark.
  if (::lstat(mark.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
  // A store written before the mark: its group attributes hold the runner's own key.
  const std::string attributes = (fs::path(folder) / ".zattrs").string();
  // The limit also bounds the buffer allocated below: 1 << 20 is 1048576 bytes, and a file of
  // exactly that size is still read.
  if (::lstat(attributes.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > legacyAttributesBytes) {
    return false;
  }
  const int fd = ::open(attributes.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  // One read may return less than asked for. An early end or an error stops the loop, and the
  // search below runs on what arrived.
  while (got < text.size()) {
    const ssize_t read = ::read(fd, text.data() + got, text.size() - got);
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  ::close(fd);
  return text.find("\"pointsnow_layout\"") != std::string::npos;
}

// Changes nothing on the disk; the first refusal found ends the checks. The inputs are compared
// before the kind of the output is looked at, so an output that is also an input is refused as
// such. The answer holds for this moment only, which is why finishOutput looks at the target
// again.
OutputCheck checkOutputPlace(const FileRole& output, OutputForm form, const std::vector<FileRole>& inputs,
                             const std::vector<FileRole>& folders) {
  OutputCheck check;
  const std::string outputShown = shown(output);
  const auto refuse = [&](const std::string& message) {
    check.refusal = message;
    return check;
  };
  std::string name = output.name;
  if (name.empty()) return refuse(output.role + ": an empty name");
  // Remembered before the slashes are stripped: "o.nc/" must still be refused as a file when
  // nothing exists there yet.
  const bool folderName = name.size() > 1 && name.back() == '/';
  while (name.size() > 1 && name.back() == '/') name.pop_back();  // "fz.zarr/" names the folder "fz.zarr"

  const char* withWhat = form == OutputForm::file ? "with a file" : "with a store";
  // Has to come before the link is followed: stat on /dev/stdout would show the file it is
  // redirected to, which could pass as a regular file.
  if (leadsIntoProc(name)) {
    return refuse(outputShown + " is a stream of the process (a name in /proc): refusing to replace it " + withWhat);
  }
  struct stat link {};
  std::string target = name;
  if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
      std::error_code error;
      const fs::path to = fs::read_symlink(name, error);
      return refuse(outputShown + " is a symbolic link to " + inQuotes(to.string()) +
                    ", which does not exist: refusing to replace the link");
    }
    std::error_code error;
    // The final rename then replaces the file the link leads to and leaves the link itself alone.
    // Runs that reach one file through different links also get the same scratch and lock names.
    target = fs::canonical(name, error).string();
    if (error) return refuse("cannot write " + inQuotes(output.name) + ": " + error.message());
  }
  struct stat status {};
  const bool there = ::stat(target.c_str(), &status) == 0;
  OutputPlace& place = check.place;
  place.name = output.name;
  place.target = target;
  // Beside the target, since rename does not work across file systems: o.nc gives o.nc.partial and
  // o.nc.lock.
  place.partial = target + ".partial";
  place.lock = target + ".lock";

  const fs::path targetPath = fullPath(target);
  struct stat partialStatus {};
  const bool partialThere = ::stat(place.partial.c_str(), &partialStatus) == 0;
  struct stat lockStatus {};
  const bool lockThere = ::stat(place.lock.c_str(), &lockStatus) == 0;
  for (const FileRole& input : inputs) {
    struct stat inputStatus {};
    if (input.name.empty() || ::stat(input.name.c_str(), &inputStatus) != 0) continue;
    if (there && sameIdentity(inputStatus, status)) {
      return refuse(outputShown + " is " + named(input, output.name) + ": refusing to overwrite an input");
    }
    // An input may bear the scratch or lock name itself, and writing or releasing the lock would
    // destroy it. The scratch is named when both match.
    if ((partialThere && sameIdentity(inputStatus, partialStatus)) ||
        (lockThere && sameIdentity(inputStatus, lockStatus))) {
      const std::string& which = partialThere && sameIdentity(inputStatus, partialStatus) ? place.partial : place.lock;
      return refuse("the file " + inQuotes(which) + " that " + outputShown + " is written through is " + shown(input) +
                    ": refusing to overwrite an input");
    }
    const fs::path inputPath = fullPath(input.name);
    if (S_ISDIR(inputStatus.st_mode) && isInside(targetPath, inputPath)) {
      return refuse(outputShown + " is inside " + shown(input) + ": refusing to write into an input");
    }
    // Replacing a store removes all it holds, so an input inside it would go too.
    if (there && S_ISDIR(status.st_mode) && isInside(inputPath, targetPath)) {
      return refuse(outputShown + " holds " + shown(input) + ": refusing to replace an input");
    }
  }
  // There is no test for an output lying inside these folders: in/o.nc passes when "in" is given
  // here, while "in" itself is refused.
  for (const FileRole& input : folders) {
    struct stat folderOfInput {};
    if (input.name.empty() || ::stat(input.name.c_str(), &folderOfInput) != 0) continue;
    if (there && sameIdentity(folderOfInput, status)) {
      return refuse(outputShown + " is " + named(input, output.name) + ": refusing to overwrite an input");
    }
    if (there && S_ISDIR(status.st_mode) && isInside(fullPath(input.name), targetPath)) {
      return refuse(outputShown + " holds " + shown(input) + ": refusing to replace an input");
    }
  }

  if (there) {
    if (S_ISDIR(status.st_mode)) {
      if (form == OutputForm::file)
        return refuse(outputShown + " is a folder: refusing to replace a folder with a file");
      if (!isMarkedStore(target)) {
        return refuse(outputShown + " is a folder that is not a store this program wrote: refusing to replace it");
      }
    } else if (S_ISREG(status.st_mode)) {
      if (form == OutputForm::store)
        return refuse(outputShown + " is a file, not a store: refusing to replace it with a store");
    } else {
      return refuse(outputShown + " is " + kindOf(status.st_mode) + ": refusing to replace it " + withWhat);
    }
  }
  if (!there && folderName && form == OutputForm::file) {
    return refuse(outputShown + " names a folder (it ends in /): refusing to write a file as a folder");
  }
  const std::string folder = folderOf(target);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0) {
    return refuse("cannot write " + inQuotes(output.name) + ": the folder " + inQuotes(folder) + " does not exist");
  }
  if (!S_ISDIR(folderStatus.st_mode)) {
    return refuse("cannot write " + inQuotes(output.name) + ": " + inQuotes(folder) + " is not a folder");
  }
  // What a run before this one left: replaced only when it is ours.
  struct stat scratch {};
  // lstat shows a link at the scratch name as a link, which is then refused in either form instead
  // of being followed.
  if (::lstat(place.partial.c_str(), &scratch) == 0) {
    const std::string scratchShown = "the scratch " + inQuotes(place.partial) + " of " + outputShown;
    if (form == OutputForm::file && !S_ISREG(scratch.st_mode)) {
      return refuse(scratchShown + " is " + kindOf(scratch.st_mode) + ": refusing to replace it");
    }
    // isMarkedStore follows a link to a folder, so the lstat type is tested first to keep out a
    // link to a marked store.
    if (form == OutputForm::store && (!S_ISDIR(scratch.st_mode) || !isMarkedStore(place.partial))) {
      return refuse(scratchShown + " is " +
                    (S_ISDIR(scratch.st_mode) ? std::string("a folder that is not a store this program wrote")
                                              : kindOf(scratch.st_mode)) +
                    ": refusing to replace it");
    }
  }
  // A regular lock file is no obstacle, even one left by a run that was killed: take opens and
  // locks it.
  if (::lstat(place.lock.c_str(), &scratch) == 0 && !S_ISREG(scratch.st_mode)) {
    return refuse("the lock file " + inQuotes(place.lock) + " of " + outputShown + " is " + kindOf(scratch.st_mode) +
                  ": refusing to replace it");
  }
  return check;
}

OutputLock::~OutputLock() { release(); }

std::string OutputLock::take(const OutputPlace& place) {
  // One object holds at most one lock; taking another output gives up the first.
  release();
  const std::string busy =
      "the output " + inQuotes(place.name) + " is being written by another run: refusing to write it too";
  for (int attempt = 0;; ++attempt) {
    // No O_EXCL, as it is the flock that counts and not the file's existence: the kernel drops the
    // lock when its process ends. O_CLOEXEC keeps a program started by exec from inheriting the
    // descriptor and, with it, the lock.
    const int fd = ::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      return "cannot write " + inQuotes(place.name) + ": cannot create its lock file " + inQuotes(place.lock) + ": " +
             std::strerror(errno);
    }
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return busy;
      return "cannot write " + inQuotes(place.name) + ": cannot lock " + inQuotes(place.lock) + ": " +
             std::strerror(error);
    }
    // A writer that finished removes its lock file: the file locked must be
    // the one the name still leads to, else the lock is taken again.
    struct stat mine {};
    struct stat named {};
    // Say A holds the lock and B has the same file open. A unlinks it and closes, and B's flock
    // succeeds on a file without a name, while C can create and lock a new one. Comparing
    // identities makes B try again, so B and C do not both write.
    if (::fstat(fd, &mine) == 0 && ::stat(place.lock.c_str(), &named) == 0 && sameIdentity(mine, named)) {
      fd_ = fd;
      lockName_ = place.lock;
      break;
    }
    ::close(fd);
    // Attempts count from 0, so the 102nd failed comparison gives up and reports the output as
    // busy.
    if (attempt > 100) return busy;
  }
  // A scratch file another process holds open and locked (HDF5 locks the
  // files it writes) is being written, also by a run that took no lock file.
  const int scratch = ::open(place.partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A scratch that is absent or cannot be opened does not count as held. O_NONBLOCK keeps the open
  // from waiting on a pipe of that name.
  if (scratch >= 0) {
    struct stat status {};
    if (::fstat(scratch, &status) == 0 && S_ISREG(status.st_mode)) {
      if (::flock(scratch, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(scratch);
        release();
        return "the output " + inQuotes(place.name) + " is being written by another run (" + inQuotes(place.partial) +
               " is open): refusing to write it too";
      }
    }
    ::close(scratch);  // (closing lets go of the probe's lock)
  }
  return {};
}

void OutputLock::release() {
  if (fd_ < 0) return;
  // Removed while locked, so that a run waiting on this file finds it gone and takes a new one.
  ::unlink(lockName_.c_str());
  ::close(fd_);
  // Makes a second release do nothing; otherwise it could unlink a lock file that another run has
  // created since.
  fd_ = -1;
}

// The mark goes in before any content, so that a scratch left by an interrupted run is recognised
// by removePartial and can be removed.
std::string startStore(const OutputPlace& place) {
  if (::mkdir(place.partial.c_str(), 0777) != 0) return writeFailure(place, errno);
  const std::string mark = (fs::path(place.partial) / storeMarkName).string();
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return writeFailure(place, errno);
  static constexpr char text[] = "a store written by pointsnow: it may be replaced by the run that wrote it\n";
  const ssize_t written = ::write(fd, text, sizeof text - 1);
  // A short write sets no errno, so it is reported as a full disk.
  const int error = written == static_cast<ssize_t>(sizeof text - 1) ? 0 : (written < 0 ? errno : ENOSPC);
  // close can report a write error that was delayed; an earlier error from the write takes
  // precedence.
  if (::close(fd) != 0 && error == 0) return writeFailure(place, errno);
  return error == 0 ? std::string() : writeFailure(place, error);
}

std::string removePartial(const OutputPlace& place, OutputForm form) {
  struct stat status {};
  if (::lstat(place.partial.c_str(), &status) != 0) return {};
  const std::string scratchShown = "the scratch " + inQuotes(place.partial) + " of the output " + inQuotes(place.name);
  if (form == OutputForm::file) {
    if (!S_ISREG(status.st_mode)) return scratchShown + " is " + kindOf(status.st_mode) + ": refusing to remove it";
    // ENOENT means the file went away after the lstat, which is the result wanted.
    if (::unlink(place.partial.c_str()) != 0 && errno != ENOENT) {
      return "cannot write " + inQuotes(place.name) + ": cannot remove " + inQuotes(place.partial) + ": " +
             std::strerror(errno);
    }
    return {};
  }
  if (!S_ISDIR(status.st_mode) || !isMarkedStore(place.partial)) {
    return scratchShown + " is not a store this program wrote: refusing to remove it";
  }
  std::error_code error;
  fs::remove_all(place.partial, error);
  if (error)
    return "cannot write " + inQuotes(place.name) + ": cannot remove " + inQuotes(place.partial) + ": " +
           error.message();
  return {};
}

std::string finishOutput(const OutputPlace& place, OutputForm form) {
  struct stat scratch {};
  if (::lstat(place.partial.c_str(), &scratch) != 0) return writeFailure(place, errno);
  // The flush comes before the rename: otherwise a power loss could leave the output's name
  // leading to contents that never reached the disk.
  const int flushed = form == OutputForm::file ? flushToDisk(place.partial, false) : flushStore(place.partial);
  if (flushed != 0) return writeFailure(place, flushed);
  struct stat status {};
  // The target had its links followed by the check, so a link found here by lstat appeared during
  // the run and is refused.
  const bool there = ::lstat(place.target.c_str(), &status) == 0;
  if (there) {
    // What took the output's name during the run is replaced only as the checks before it allowed.
    const bool replaceable =
        form == OutputForm::file ? S_ISREG(status.st_mode) : S_ISDIR(status.st_mode) && isMarkedStore(place.target);
    if (!replaceable) {
      return "the output " + inQuotes(place.name) + " became " + kindOf(status.st_mode) +
             " during the run: refusing to replace it (the result stays in " + inQuotes(place.partial) + ")";
    }
  }
  // A plain rename cannot replace a folder that has files in it, hence the exchange for stores.
  if (there && form == OutputForm::store) {
    // The finished store and the one there change places at once; the old one is then removed.
    if (::renameat2(AT_FDCWD, place.partial.c_str(), AT_FDCWD, place.target.c_str(), RENAME_EXCHANGE) == 0) {
      std::error_code ignored;
      // After the exchange the scratch name leads to the old store. A failure to remove it is
      // ignored, since the new output is already in place.
      if (isMarkedStore(place.partial)) fs::remove_all(place.partial, ignored);
    } else if (errno == EINVAL || errno == ENOSYS) {  // a file system that cannot exchange
      // Here the old store has to go first; until the rename, the finished one stays whole under
      // its scratch name.
      std::error_code error;
      fs::remove_all(place.target, error);
      if (error) return "cannot write " + inQuotes(place.name) + ": cannot remove the store there: " + error.message();
      if (::rename(place.partial.c_str(), place.target.c_str()) != 0) return writeFailure(place, errno);
    } else {
      return writeFailure(place, errno);
    }
  } else if (::rename(place.partial.c_str(), place.target.c_str()) != 0) {
    return writeFailure(place, errno);
  }
  // The rename is a change to the folder, so the folder is flushed for the new name to survive a
  // power loss. A failure is reported even though the output already bears its final name.
  if (const int error = flushToDisk(folderOf(place.target), true); error != 0) return writeFailure(place, error);
  return {};
}

}  // namespace pointsnow
