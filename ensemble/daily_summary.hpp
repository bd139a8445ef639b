// The summary statistics of a member, folded as its steps come: the daily
// snow water equivalent (the value of the last step that ends on each
// calendar day; a step that ends at hour 0 belongs to the new day), its peak
// and the melt-out after it, and the comparison with daily observations. A
// member keeps a few numbers, not a series.
#pragma once

#include <vector>

#include "pointsnow/ensemble.hpp"

namespace pointsnow::ensemble {

// Snow water equivalent below which a day counts as melted out (m).
constexpr float meltedOutSwe = 0.001f;

// Daily observations sorted by date, for lookup by day.
class ObservedSeries {
 public:
  // An InputError when a day is given twice.
  explicit ObservedSeries(const std::vector<ObservedDay>& days);
  // The observed value of the day (m), or nullptr when there is none.
  const double* find(const Date& day) const;
  bool empty() const { return dates_.empty(); }

 private:
  std::vector<Date> dates_;
  std::vector<double> swe_;  // (m)
};

class DailySummary {
 public:
  explicit DailySummary(const ObservedSeries* observed) : observed_(observed) {}

  // The step that ends at `end` left `SWE` (m) on the ground.
  void step(const ClockTime& end, float SWE) {
    const Date day{end.year, end.month, end.day};
    if (haveDay_ && day == day_) {
      daySwe_ = SWE;
      return;
    }
    if (haveDay_) closeDay();
    haveDay_ = true;
    day_ = day;
    daySwe_ = SWE;
  }

  // Closes the last day and fills the peak, melt-out and comparison fields
  // (the comparison only with observations).
  void fill(MemberSummary& row);

 private:
  void closeDay();

  const ObservedSeries* observed_;
  bool haveDay_ = false;
  Date day_;             // the day of the last step
  float daySwe_ = 0.0f;  // its value so far (m)

  bool havePeak_ = false;
  float peakSwe_ = 0.0f;  // (m)
  Date peakDate_;
  bool meltedOut_ = false;
  Date meltOutDate_;
  int daysCompared_ = 0;
  double sumDifference_ = 0.0;  // sum of (model - observed) (mm)
  double sumSquares_ = 0.0;     // sum of their squares (mm2)
};

}  // namespace pointsnow::ensemble
