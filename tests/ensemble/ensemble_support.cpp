/*
 * Supplies the ensemble tests with recorded decks and with a second way to reach a member's
 * summary. Decks are located under the test data directory and copied to where a test can change
 * them. The summary is worked out again from the text of a run's output file, through a daily
 * series of last values, and can be set against what the ensemble reports. A small reader turns
 * the summary's CSV text back into cells.
 */
#include "tests/ensemble/ensemble_support.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <tuple>

namespace pointsnow::testing {

namespace fs = std::filesystem;

fs::path recordedDeck(const std::string& set, const std::string& name) {
  return fs::path(POINTSNOW_TEST_DATA) / set / name;
}

void copyDeck(const fs::path& deck, const fs::path& to) {
  fs::create_directories(to);
  for (const char* file : {"control.dat", "param.dat", "site.dat", "tf.dat", "forcing.dat"}) {
    // Files already in the target are replaced, so a deck can be copied over another one.
    fs::copy_file(deck / file, to / file, fs::copy_options::overwrite_existing);
  }
}

MemberSummary summaryOfOutput(const std::string& outputText, float dt, const std::vector<ObservedDay>* observed) {
  std::istringstream in(outputText);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  // This only reports a broken record. The division below drops the incomplete tail, so the rest
  // is still summarised.
  EXPECT_EQ(0u, words.size() % 67) << "not whole records";
  // Columns count from 1 and records from 0: record 1, column 18 is word 67 + 17 = 84. Text that
  // does not parse as a number leaves the value at 0.
  const auto number = [&](std::size_t record, int column) {
    const std::string& text = words[record * 67 + static_cast<std::size_t>(column - 1)];
    float value = 0.0f;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  const std::size_t records = words.size() / 67;

  // The daily series: the last record of each date, in the order of the file.
  std::vector<std::tuple<int, int, int>> days;
  std::vector<float> daily;
  float cumEc = 0.0f;  // (m)
  for (std::size_t r = 0; r < records; ++r) {
    const std::tuple<int, int, int> day{std::stoi(words[r * 67]), std::stoi(words[r * 67 + 1]),
                                        std::stoi(words[r * 67 + 2])};
    // Only the latest date is compared, so the records of one date must stand together.
    if (days.empty() || days.back() != day) {
      days.push_back(day);
      daily.push_back(0.0f);
    }
    daily.back() = number(r, 18);
    // Column 62 is a rate, so each record adds rate times dt. The sum is kept in float, and
    // another type or order could change its last digits.
    cumEc = cumEc + number(r, 62) * dt;
  }

  MemberSummary row;
  row.steps = static_cast<long long>(records);
  if (records == 0) return row;
  std::size_t peak = 0;
  for (std::size_t d = 1; d < daily.size(); ++d) {
    // The strict comparison keeps the first of equal peaks: 0.1, 0.3, 0.3 gives the second day.
    if (daily[d] > daily[peak]) peak = d;
  }
  row.peakSwe = daily[peak];
  const auto asDate = [](const std::tuple<int, int, int>& day) {
    return Date{std::get<0>(day), std::get<1>(day), std::get<2>(day)};
  };
  row.peakDate = asDate(days[peak]);
  // The search starts after the peak, so bare days before the snow do not count. If no later day
  // falls below 0.001 m, the date stays unset.
  for (std::size_t d = peak + 1; d < daily.size(); ++d) {
    if (daily[d] < 0.001f) {
      row.meltOutDate = asDate(days[d]);
      break;
    }
  }
  const std::size_t last = records - 1;
  // These columns are running totals, so the last record holds the sums for the whole run.
  row.cumPrecip = number(last, 32);
  row.cumSublimation = number(last, 33);
  row.cumMelt = number(last, 34);
  row.massBalanceError = number(last, 67);
  row.cumCanopySublimation = cumEc;
  if (observed != nullptr) {
    std::map<std::tuple<int, int, int>, double> byDay;
    // If a date is observed twice, the later entry wins.
    for (const ObservedDay& day : *observed) byDay[{day.year, day.month, day.day}] = day.swe;
    double sum = 0.0;
    double squares = 0.0;
    for (std::size_t d = 0; d < days.size(); ++d) {
      const auto found = byDay.find(days[d]);
      if (found == byDay.end()) continue;
      // Model minus observation, from m to mm: 0.105 against 0.100 gives +5.
      const double difference = (static_cast<double>(daily[d]) - found->second) * 1000.0;
      sum += difference;
      squares += difference * difference;
      ++row.daysCompared;
    }
    // Without a common day there is nothing to divide by, and both scores stay unset. Differences
    // of 3 and -1 mm give a bias of 1 and an RMSE of the square root of 5.
    if (row.daysCompared > 0) {
      row.sweBiasMm = sum / row.daysCompared;
      row.sweRmseMm = std::sqrt(squares / row.daysCompared);
    }
  }
  return row;
}

std::string memberName(int n) {
  std::string name = "m";
  name += std::to_string(n);
  return name;
}

std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  // The summary quotes only messages; this reads what it writes.
  std::vector<std::vector<std::string>> rows;
  // There is always one open cell, so back() is valid and "a,,b" gives three cells with an empty
  // one in the middle.
  std::vector<std::string> cells(1);
  bool quoted = false;
  bool header = true;
  for (std::size_t n = 0; n < text.size(); ++n) {
    const char c = text[n];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and the extra step skips its second half; a
      // single quote ends the quoted part.
      if (c == '"' && n + 1 < text.size() && text[n + 1] == '"') {
        cells.back().push_back('"');
        ++n;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back().push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c == '\n') {
      // A row is stored at its newline, so a last line without one is dropped, as is the header.
      if (!header) rows.push_back(cells);
      header = false;
      cells.assign(1, "");
    } else {
      cells.back().push_back(c);
    }
  }
  return rows;
}

}  // namespace pointsnow::testing
