// Decks whose forcing is read once and shared: the cache of forcing series by
// file, and the decks of the members' own control files.
#include <sys/stat.h>

#include <map>
#include <utility>

#include "model/run/deck_notes.hpp"
#include "model/run/deck_reader.hpp"
#include "pointsnow/ensemble.hpp"

namespace pointsnow {

namespace {

// What names a file: its device and inode when it exists, else the name
// itself (a file that cannot be opened fails the same way under any name).
struct FileKey {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  auto operator<=>(const FileKey&) const = default;
};

FileKey fileKey(const std::string& name) {
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0) return {true, status.st_dev, status.st_ino, {}};
  return {false, 0, 0, name};
}

}  // namespace

struct ForcingCache::Impl {
  std::map<FileKey, std::shared_ptr<const ForcingSeries>> series;
};

ForcingCache::ForcingCache() : impl_(std::make_unique<Impl>()) {}
ForcingCache::~ForcingCache() = default;

std::shared_ptr<const ForcingSeries> ForcingCache::series(const std::string& forcingFile) {
  const FileKey key = fileKey(forcingFile);
  auto found = impl_->series.find(key);
  if (found != impl_->series.end()) return found->second;
  auto read = std::make_shared<const ForcingSeries>(readForcingSeries(forcingFile));
  impl_->series.emplace(key, read);
  return read;
}

void ForcingCache::add(std::shared_ptr<const ForcingSeries> series) {
  if (series == nullptr) return;
  impl_->series.emplace(fileKey(series->fileName), std::move(series));
}

std::size_t ForcingCache::size() const { return impl_->series.size(); }

SharedDeck loadSharedDeck(const std::string& controlFile, ForcingCache& cache) {
  // In the order of the program's start-up: the control file and the small
  // files with their checks, then the forcing file.
  Deck deck = readDeckWithoutForcing(controlFile, RelativeNames::fromControlFolder);
  SharedDeck shared;
  try {
    shared.forcing = cache.series(deck.files.forcing);
  } catch (const InputError& error) {
    const std::string message = error.what();
    if (message.rfind("cannot open the ", 0) != 0) throw;
    throw InputError(message + cannotOpenNote(deck.files, deck.files.forcing, RelativeNames::fromControlFolder));
  }
  shared.files = std::move(deck.files);
  shared.inputs = std::move(deck.inputs);
  shared.inputs.header = shared.forcing->header;
  return shared;
}

void loadMemberDecks(std::vector<Member>& members, ForcingCache& cache) {
  struct Loaded {
    std::shared_ptr<const SharedDeck> deck;
    std::string error;
  };
  std::map<FileKey, Loaded> decks;  // by control file
  for (Member& member : members) {
    if (!member.control || member.deck != nullptr || !member.deckError.empty()) continue;
    const FileKey key = fileKey(*member.control);
    auto found = decks.find(key);
    if (found == decks.end()) {
      Loaded loaded;
      try {
        loaded.deck = std::make_shared<const SharedDeck>(loadSharedDeck(*member.control, cache));
      } catch (const InputError& error) {
        loaded.error = error.what();
      }
      found = decks.emplace(key, std::move(loaded)).first;
    }
    member.deck = found->second.deck;
    member.deckError = found->second.error;
  }
}

}  // namespace pointsnow
