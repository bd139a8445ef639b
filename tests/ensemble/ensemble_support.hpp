// Decks and outputs for the ensemble tests: copies of the recorded decks in a
// scratch directory, the output file read back into records, and the summary
// statistics computed from an output file by their definitions, apart from
// the code under test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pointsnow/ensemble.hpp"

namespace pointsnow::testing {

// The folder of a recorded deck: tests/data/<set>/<name>.
std::filesystem::path recordedDeck(const std::string& set, const std::string& name);

// Copies control.dat, param.dat, site.dat, tf.dat and forcing.dat of `deck` into `to` (made if missing).
void copyDeck(const std::filesystem::path& deck, const std::filesystem::path& to);

// The summary row of an output file, by the definitions of the summary:
// daily value = the last step of each calendar day (the record's date), the
// peak the largest daily value (earliest of ties), the melt-out the first day
// after it below 0.001 m, the totals and the error those of the last record,
// the canopy sublimation the running sum of Ec x dt. `observed`: the days to
// compare with. Only the numeric fields are filled.
MemberSummary summaryOfOutput(const std::string& outputText, float dt,
                              const std::vector<ObservedDay>* observed = nullptr);

// "m<n>", the name of member n in generated members files.
std::string memberName(int n);

// The CSV rows of a summary file: cells of each row after the header.
std::vector<std::vector<std::string>> csvRows(const std::string& text);

}  // namespace pointsnow::testing
