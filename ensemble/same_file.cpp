// What the ensemble reads and what it writes, and the refusal to write over
// anything it reads: outputs and inputs are compared by device and inode, so
// that links and other spellings of a path count as the same file.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "pointsnow/ensemble.hpp"

namespace pointsnow {

namespace {

namespace fs = std::filesystem;

// The file a name leads to: its device and inode when it exists, else the
// absolute path it would be created at.
using FileIdentity = std::variant<std::pair<dev_t, ino_t>, std::string>;

FileIdentity identityOf(const std::string& name) {
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0) return std::make_pair(status.st_dev, status.st_ino);
  std::error_code error;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(name, error), error);
  return error ? fs::path(name).lexically_normal().string() : absolute.string();
}

void addDeckFiles(std::vector<RoleFile>& files, const DeckFiles& deck, const std::string& whose) {
  const std::pair<const char*, const std::string*> named[] = {
      {"control file", &deck.control}, {"parameter file", &deck.param},
      {"site file", &deck.site},       {"transmission-factor file", &deck.transmission},
      {"forcing file", &deck.forcing},
  };
  for (const auto& [role, path] : named) {
    if (!path->empty()) files.push_back({"the " + std::string(role) + " of " + whose, *path});
  }
}

}  // namespace

std::vector<RoleFile> ensembleInputFiles(const SharedDeck& base, const std::vector<Member>& members) {
  std::vector<RoleFile> files;
  addDeckFiles(files, base.files, "the base deck");
  std::set<const SharedDeck*> listed;
  std::set<std::string> unreadControls;
  for (const Member& member : members) {
    if (member.deck != nullptr) {
      if (listed.insert(member.deck.get()).second) addDeckFiles(files, member.deck->files, "member " + member.name);
    } else if (member.control && unreadControls.insert(*member.control).second) {
      // A deck that could not be read: its control file is still an input.
      files.push_back({"the control file of member " + member.name, *member.control});
    }
  }
  return files;
}

std::string memberOutputFile(const std::string& outputsDir, const Member& member) {
  return (fs::path(outputsDir) / (member.name + ".dat")).string();
}

std::string memberConsoleFile(const std::string& outputsDir, const Member& member) {
  return (fs::path(outputsDir) / (member.name + ".console")).string();
}

std::vector<RoleFile> memberOutputFiles(const std::string& outputsDir, const std::vector<Member>& members) {
  std::vector<RoleFile> files;
  files.reserve(2 * members.size());
  for (const Member& member : members) {
    files.push_back({"the output file of member " + member.name, memberOutputFile(outputsDir, member)});
    files.push_back({"the console file of member " + member.name, memberConsoleFile(outputsDir, member)});
  }
  return files;
}

void refuseOutputsOverInputs(const std::vector<RoleFile>& inputs, const std::vector<RoleFile>& outputs) {
  std::map<std::pair<dev_t, ino_t>, const RoleFile*> inputFiles;
  for (const RoleFile& input : inputs) {
    struct stat status {};
    if (::stat(input.path.c_str(), &status) == 0)
      inputFiles.emplace(std::make_pair(status.st_dev, status.st_ino), &input);
  }
  std::map<FileIdentity, const RoleFile*> outputFiles;
  for (const RoleFile& output : outputs) {
    const FileIdentity identity = identityOf(output.path);
    if (const auto* file = std::get_if<std::pair<dev_t, ino_t>>(&identity)) {
      const auto input = inputFiles.find(*file);
      if (input != inputFiles.end()) {
        throw InputError(output.role + " \"" + output.path + "\" is the same file as " + input->second->role + " \"" +
                         input->second->path + "\": an input is never written over");
      }
    }
    const auto [other, added] = outputFiles.emplace(identity, &output);
    if (!added) {
      throw InputError(output.role + " \"" + output.path + "\" is the same file as " + other->second->role + " \"" +
                       other->second->path + "\": each output needs a file of its own");
    }
  }
}

}  // namespace pointsnow
