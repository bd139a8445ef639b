// What a message about a deck's file that cannot be opened adds: where a
// relative name was looked for, or that the control file looks like a
// forcing file.
#pragma once

#include <string>

#include "model/run/forcing_file.hpp"
#include "pointsnow/deck.hpp"

namespace pointsnow {

// The note after "cannot open the <role> "<name>": <reason>", with its
// leading blank, or "" when there is nothing to add:
// - the five names of the control file are all numbers (a forcing file given
//   as the control file);
// - `name` is relative and the control file is in another folder: where the
//   name was looked for (the current directory, or the control file's folder
//   for RelativeNames::fromControlFolder).
std::string cannotOpenNote(const DeckFiles& files, const std::string& name, RelativeNames relative);

// Opens the deck's forcing file; one that cannot be opened is named with the note.
ForcingFile openForcingFile(const DeckFiles& files, RelativeNames relative);

}  // namespace pointsnow
