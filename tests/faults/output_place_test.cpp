// The rules of outputs written through a scratch and renamed into place
// (support/output_place.hpp), as the Python doors use them: what is refused
// before a run, the lock, and the rename of a whole file or store.
#include "support/output_place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;
namespace fs = std::filesystem;

// Runs in the scratch folder, so that names are short and relative.
class OutputPlaceTest : public ::testing::Test {
 protected:
  // The working folder is saved before it is changed, and it must be changed before the first
  // write, because each name below is relative and would otherwise land in the folder the tests
  // were started from.
  void SetUp() override {
    before_ = fs::current_path();
    fs::current_path(dir_.path());
    writeFile("forcing.nc", "forcing\n");
    fs::create_directory("store.zarr");
    writeFile("store.zarr/.zgroup", "{}\n");
    fs::create_directory("folder");
    ASSERT_EQ(0, ::mkfifo("fifo", 0600));
    // The first argument is the target and the second the link. No test creates gone.nc, so
    // dangling.nc exists as a link while what it points to does not.
    fs::create_symlink("gone.nc", "dangling.nc");
    fs::create_symlink("/proc/self/fd/1", "stream.nc");  // as /dev/stdout is
  }
  // Members are destroyed after TearDown, so the process has already left the scratch folder when
  // dir_ goes away.
  void TearDown() override { fs::current_path(before_); }

  // Each entry pairs the words that a refusal uses for an input with its path. The messages
  // expected below quote both.
  std::vector<FileRole> inputs_{{"the forcing", "forcing.nc"}, {"the forcing store", "store.zarr"}};
  ScratchDir dir_;
  fs::path before_;
};

struct Refusal {
  const char* output;
  OutputForm form;
  const char* message;
};

// The wording depends on how the output is spelled. "forcing.nc" matches the input's own name, so
// only the role is given, while "./forcing.nc" reaches the same file by another spelling and the
// message adds the input's name. "folder" appears twice because its message depends on the form.
TEST_F(OutputPlaceTest, WhatAnOutputMustNotReplaceIsRefused) {
  const Refusal cases[] = {
      {"forcing.nc", OutputForm::file, "the output \"forcing.nc\" is the forcing: refusing to overwrite an input"},
      {"./forcing.nc", OutputForm::file,
       "the output \"./forcing.nc\" is the forcing \"forcing.nc\": refusing to overwrite an input"},
      {"store.zarr/", OutputForm::store,
       "the output \"store.zarr/\" is the forcing store \"store.zarr\": refusing to overwrite an input"},
      {"store.zarr/o.nc", OutputForm::file,
       "the output \"store.zarr/o.nc\" is inside the forcing store \"store.zarr\": refusing to write into an input"},
      {"folder", OutputForm::file, "the output \"folder\" is a folder: refusing to replace a folder with a file"},
      {"folder", OutputForm::store,
       "the output \"folder\" is a folder that is not a store this program wrote: refusing to replace it"},
      {"fifo", OutputForm::file, "the output \"fifo\" is a pipe (FIFO): refusing to replace it with a file"},
      {"dangling.nc", OutputForm::file,
       "the output \"dangling.nc\" is a symbolic link to \"gone.nc\", which does not exist: refusing to replace the "
       "link"},
      {"stream.nc", OutputForm::file,
       "the output \"stream.nc\" is a stream of the process (a name in /proc): refusing to replace it with a file"},
      {"missing/o.nc", OutputForm::file, "cannot write \"missing/o.nc\": the folder \"missing\" does not exist"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.output);
    const OutputCheck check = checkOutputPlace({"the output", refusal.output}, refusal.form, inputs_);
    ASSERT_TRUE(check.refusal.has_value());
    EXPECT_EQ(refusal.message, *check.refusal);
  }
  // A refused check must leave the input as it was.
  EXPECT_EQ("forcing\n", readFile("forcing.nc"));
}

TEST_F(OutputPlaceTest, ASecondLockOfOneOutputIsRefusedAndTheFirstRemovesItsLockFile) {
  const OutputCheck check = checkOutputPlace({"the output", "o.nc"}, OutputForm::file, inputs_);
  ASSERT_FALSE(check.refusal.has_value()) << *check.refusal;
  OutputLock first;
  // An empty string means the lock was taken; otherwise the string is the message for the user.
  ASSERT_EQ("", first.take(check.place));
  OutputLock second;
  // Both locks live in one process, so the refusal has to hold between two objects and not just
  // between two processes.
  EXPECT_EQ("the output \"o.nc\" is being written by another run: refusing to write it too", second.take(check.place));
  first.release();
  EXPECT_FALSE(fs::exists("o.nc.lock"));
  // The object whose take was refused can try again once the first has released the output.
  EXPECT_EQ("", second.take(check.place));
}

TEST_F(OutputPlaceTest, AWholeFileReplacesTheOneThereAndAStoreOfOursIsExchanged) {
  writeFile("o.nc", "old\n");
  const OutputCheck file = checkOutputPlace({"the output", "o.nc"}, OutputForm::file, inputs_);
  ASSERT_FALSE(file.refusal.has_value());
  // The run writes to the scratch name only. o.nc keeps its old content until finishOutput renames
  // the scratch over it.
  writeFile(file.place.partial, "new\n");
  EXPECT_EQ("", finishOutput(file.place, OutputForm::file));
  EXPECT_EQ("new\n", readFile("o.nc"));
  EXPECT_FALSE(fs::exists("o.nc.partial"));

  // The first round finds no o.zarr and the second finds the one just written. The second passes
  // the check because that store carries the mark; the unmarked "folder" of the first test is
  // refused.
  for (const char* content : {"first\n", "second\n"}) {
    const OutputCheck store = checkOutputPlace({"the output", "o.zarr"}, OutputForm::store, inputs_);
    ASSERT_FALSE(store.refusal.has_value()) << *store.refusal;
    ASSERT_EQ("", startStore(store.place));
    writeFile(store.place.partial + "/data", content);
    EXPECT_EQ("", finishOutput(store.place, OutputForm::store));
    EXPECT_EQ(content, readFile("o.zarr/data"));
    EXPECT_TRUE(isMarkedStore("o.zarr"));
    // After the second round this also shows that the replaced store isn't left behind under the
    // scratch name.
    EXPECT_FALSE(fs::exists("o.zarr.partial"));
  }
}

TEST_F(OutputPlaceTest, AScratchThatIsNotOursIsNeverRemoved) {
  fs::create_directory("o.zarr.partial");
  writeFile("o.zarr.partial/notes.txt", "someone's\n");
  const OutputCheck check = checkOutputPlace({"the output", "o.zarr"}, OutputForm::store, inputs_);
  ASSERT_TRUE(check.refusal.has_value());
  EXPECT_EQ(
      "the scratch \"o.zarr.partial\" of the output \"o.zarr\" is a folder that is not a store this program wrote: "
      "refusing to replace it",
      *check.refusal);
  // The place is built by hand so that removePartial is tried even though the check has refused.
  // It must refuse by itself and not rely on an earlier check.
  OutputPlace place{"o.zarr", "o.zarr", "o.zarr.partial", "o.zarr.lock"};
  EXPECT_EQ(
      "the scratch \"o.zarr.partial\" of the output \"o.zarr\" is not a store this program wrote: refusing to remove "
      "it",
      removePartial(place, OutputForm::store));
  EXPECT_EQ("someone's\n", readFile("o.zarr.partial/notes.txt"));
}

TEST_F(OutputPlaceTest, AFolderRemovedBeforeTheRenameIsNamed) {
  fs::create_directory("out");
  const OutputCheck check = checkOutputPlace({"the output", "out/o.nc"}, OutputForm::file, inputs_);
  ASSERT_FALSE(check.refusal.has_value());
  writeFile(check.place.partial, "whole\n");
  // The folder existed at the check, so only finishOutput can notice the loss, and it names the
  // folder rather than the scratch file that went with it.
  fs::remove_all("out");
  EXPECT_EQ("cannot write \"out/o.nc\": the folder \"out\" was removed during the run",
            finishOutput(check.place, OutputForm::file));
}

}  // namespace
}  // namespace pointsnow
