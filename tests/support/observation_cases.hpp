// The table of observation value texts every door of the observation reader
// is given (tests/data/observations/value_texts.tsv), for the C++ tests.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pointsnow::testing {

struct ObservationCase {
  std::string name;
  std::string text;             // the file's bytes
  std::optional<double> swe;    // read (m), none for "-"
  std::optional<double> depth;  // read (m), none for "-"
  std::string refusal;          // part of the message; empty for a text read
};

inline std::string unescapedText(const std::string& cell) {
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != '\\' || i + 1 == cell.size()) {
      out.push_back(cell[i]);
      continue;
    }
    const char code = cell[++i];
    if (code == 'n') out.push_back('\n');
    if (code == 'r') out.push_back('\r');
    if (code == 't') out.push_back('\t');
    if (code == '\\') out.push_back('\\');
    if (code == 'x') {
      out.push_back(static_cast<char>(std::stoi(cell.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::vector<ObservationCase> observationCases(const std::string& file) {
  std::vector<ObservationCase> cases;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> cells;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (cells.size() != 5) throw std::runtime_error(file + ": a case of other than 5 cells: " + line);
    const auto value = [](const std::string& cell) {
      return cell == "-" ? std::nullopt : std::optional<double>(std::stod(cell));
    };
    cases.push_back({cells[0], unescapedText(cells[1]), value(cells[2]), value(cells[3]),
                     cells[4] == "-" ? std::string() : cells[4]});
  }
  return cases;
}

}  // namespace pointsnow::testing
