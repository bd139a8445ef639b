/*
 * Lists the paths an ensemble reads and writes, each with a role text for messages. Inputs start
 * with the base deck and follow the order of the members; outputs are two names per member in one
 * directory. Paths are only handled as text here, so one file spelt two ways stays two entries.
 */
#include "ensemble/ensemble_files.hpp"

#include <filesystem>
#include <set>
#include <utility>

namespace pointsnow {

namespace {

namespace fs = std::filesystem;

// An empty path adds no entry.
void addDeckFiles(std::vector<FileRole>& files, const DeckFiles& deck, const std::string& whose) {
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

std::vector<FileRole> ensembleInputFiles(const SharedDeck& base, const std::vector<Member>& members) {
  std::vector<FileRole> files;
  addDeckFiles(files, base.files, "the base deck");
  std::set<const SharedDeck*> listed;
  std::set<std::string> unreadControls;
  // Members can share a deck object, so decks are told apart by address and the first member
  // holding one names its entries. A member with neither deck nor control file adds nothing.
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
  // The suffix is appended, not substituted: member "a.1" gets "a.1.dat".
  return (fs::path(outputsDir) / (member.name + ".dat")).string();
}

std::string memberConsoleFile(const std::string& outputsDir, const Member& member) {
  return (fs::path(outputsDir) / (member.name + ".console")).string();
}

std::vector<FileRole> memberOutputFiles(const std::string& outputsDir, const std::vector<Member>& members) {
  std::vector<FileRole> files;
  files.reserve(2 * members.size());
  for (const Member& member : members) {
    files.push_back({"the output file of member " + member.name, memberOutputFile(outputsDir, member)});
    files.push_back({"the console file of member " + member.name, memberConsoleFile(outputsDir, member)});
  }
  return files;
}

}  // namespace pointsnow
