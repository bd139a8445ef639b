/*
 * Reduces a run's snow water equivalent to a peak, a melt-out date and error statistics. Each day
 * passes through closeDay() once, when step() meets another date or when fill() ends the run.
 * ObservedSeries is held by pointer, so it must outlive the summary.
 */
#include "ensemble/daily_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "support/date_text.hpp"

namespace pointsnow::ensemble {

namespace {

constexpr double millimetresPerMetre = 1000.0;

}  // namespace

// Sorting indices leaves the input untouched and lets dates_ and swe_ share one index. Equal dates
// become neighbours, so comparing with the last date finds every duplicate.
ObservedSeries::ObservedSeries(const std::vector<ObservedDay>& days) {
  std::vector<std::size_t> order(days.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto dateOf = [&](std::size_t n) { return Date{days[n].year, days[n].month, days[n].day}; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dateOf(a) < dateOf(b); });
  dates_.reserve(days.size());
  swe_.reserve(days.size());
  for (const std::size_t n : order) {
    const Date date = dateOf(n);
    if (!dates_.empty() && dates_.back() == date) {
      throw InputError("the observations give the day " + dateText(date.year, date.month, date.day) + " twice");
    }
    dates_.push_back(date);
    swe_.push_back(days[n].swe);
  }
}

// For a day in a gap, lower_bound lands on a later date, hence the equality test.
const double* ObservedSeries::find(const Date& day) const {
  const auto at = std::lower_bound(dates_.begin(), dates_.end(), day);
  if (at == dates_.end() || *at != day) return nullptr;
  return &swe_[static_cast<std::size_t>(at - dates_.begin())];
}

void DailySummary::closeDay() {
  // The peak is the largest daily value, the earliest day of ties; the
  // melt-out is the first day after it below the threshold, so a later,
  // higher peak starts the search again.
  if (!havePeak_ || daySwe_ > peakSwe_) {
    havePeak_ = true;
    peakSwe_ = daySwe_;
    peakDate_ = day_;
    meltedOut_ = false;
  } else if (!meltedOut_ && daySwe_ < meltedOutSwe) {
    meltedOut_ = true;
    meltOutDate_ = day_;
  }
  if (observed_ != nullptr) {
    if (const double* observed = observed_->find(day_)) {
      const double difference = (static_cast<double>(daySwe_) - *observed) * millimetresPerMetre;  // (mm)
      ++daysCompared_;
      sumDifference_ += difference;
      sumSquares_ += difference * difference;
    }
  }
}

void DailySummary::fill(MemberSummary& row) {
  // Clearing haveDay_ keeps a repeated call from counting the last day twice.
  if (haveDay_) {
    closeDay();
    haveDay_ = false;
  }
  if (!havePeak_) return;
  row.peakSwe = peakSwe_;
  row.peakDate = peakDate_;
  row.meltOutDate.reset();
  if (meltedOut_) row.meltOutDate = meltOutDate_;
  row.daysCompared = daysCompared_;
  if (daysCompared_ > 0) {
    const double days = static_cast<double>(daysCompared_);
    // Differences of +20 and -10 mm give sqrt(500 / 2), about 15.8 mm, and a bias of +5 mm.
    row.sweRmseMm = std::sqrt(sumSquares_ / days);
    row.sweBiasMm = sumDifference_ / days;
  }
}

}  // namespace pointsnow::ensemble
