// The files of pointsnow-ensemble by what they are to it, for its refusal
// to write over what it reads (support/file_identity.hpp), and where the
// --outputs files of a member go.
#pragma once

#include <string>
#include <vector>

#include "pointsnow/ensemble.hpp"
#include "support/file_identity.hpp"

namespace pointsnow {

// The files the members read: the base deck's control, parameter, site,
// transmission-factor and forcing files, and those of every member's own
// control file (each once).
std::vector<FileRole> ensembleInputFiles(const SharedDeck& base, const std::vector<Member>& members);

// <dir>/<member>.dat and <dir>/<member>.console of every member.
std::string memberOutputFile(const std::string& outputsDir, const Member& member);
std::string memberConsoleFile(const std::string& outputsDir, const Member& member);
std::vector<FileRole> memberOutputFiles(const std::string& outputsDir, const std::vector<Member>& members);

}  // namespace pointsnow
