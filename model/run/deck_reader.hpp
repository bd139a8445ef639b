// The program's start-up reads the deck in two parts: the control file and
// the small files first, the forcing file's header after its check of the
// outputs against the inputs (see pointsnow/deck.hpp for the whole deck).
#pragma once

#include <string>

#include "pointsnow/deck.hpp"

namespace pointsnow {

// readDeck without the forcing file: the inputs' header is left as it was.
Deck readDeckWithoutForcing(const std::string& controlFile, RelativeNames relative);

}  // namespace pointsnow
