/*
 * Checks the header values a run starts from and builds the two temperature histories it begins
 * with. The functions that look for a problem return its text or nothing, which leaves the refusal
 * to their caller; checkHeaderValues() turns the first one found into an InputError that begins
 * with the forcing's name. historyLength() converts the time step into a number of entries, and
 * startHistories() allocates that many and fills in the newest.
 */
#include "model/run/run_setup.hpp"

#include <new>
#include <utility>

#include "model/common/constants.hpp"
#include "model/common/number_format.hpp"
#include "model/common/value_domains.hpp"
#include "model/physics/average_temperature.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

constexpr float hoursPerDay = 24.0f;              // span of the temperature histories (hr)
constexpr float maxTimeStep = 24.0f;              // longest time step the 24-hour histories allow (hr)
constexpr float emptyHistoryEntry = -9999.0f;     // marks a history entry without a value (C)
constexpr float noInitialSurfaceTemp = -9999.0f;  // tsInitial at or below: no initial surface temperature (C)
// Longest histories the run sets up: a time step so short that a day holds
// more steps is refused (entries).
constexpr float maxStepsPerDay = 1.0e8f;
// Start dates the clock counts from in 4-byte integers.
constexpr int maxStartDay = 100000;
constexpr int maxYear = 1000000;

[[noreturn]] void refuse(const std::string& forcingName, const std::string& problem) {
  throw InputError(forcingName + ": " + problem);
}

}  // namespace

std::optional<std::string> monthProblem(int month) {
  if (month >= 1 && month <= 12) return std::nullopt;
  return "the month " + std::to_string(month) + " is not a month of the year (1 to 12)";
}

// The day is not compared with the length of the month: day 31 of month 2 passes, and so does day
// 400.
std::optional<std::string> dayProblem(int day) {
  if (day >= 1 && day <= maxStartDay) return std::nullopt;
  return "the day " + std::to_string(day) + " is not supported: it must lie in 1 to " + std::to_string(maxStartDay);
}

std::optional<std::string> yearProblem(int year) {
  if (year >= -maxYear && year <= maxYear) return std::nullopt;
  return "the year " + std::to_string(year) + " is not supported: it must lie in " + std::to_string(-maxYear) + " to " +
         std::to_string(maxYear);
}

std::optional<std::string> hourProblem(float hour) {
  // Written as the accepted range, so that an hour that is not a number fails it and is refused;
  // 24 itself is refused too.
  if (hour >= 0.0f && hour < hoursPerDay) return std::nullopt;
  return "the hour " + realText(hour) + " is not an hour of the day (0 to below 24)";
}

std::optional<std::string> timeStepProblem(float dt) {
  if (dt > 0.0f && dt <= maxTimeStep) return std::nullopt;
  return "the time step " + realText(dt) + " hours is not supported: it must be above 0 and at most 24 hours";
}

std::optional<ClockProblem> startTimeProblem(const ClockTime& start) {
  // Reports one problem at a time, in the order month, day, year, hour. The name is kept as a
  // view, so it has to be a literal that outlives the call.
  if (auto problem = monthProblem(start.month)) return ClockProblem{"month", std::move(*problem)};
  if (auto problem = dayProblem(start.day)) return ClockProblem{"day", std::move(*problem)};
  if (auto problem = yearProblem(start.year)) return ClockProblem{"year", std::move(*problem)};
  if (auto problem = hourProblem(start.hour)) return ClockProblem{"hour", std::move(*problem)};
  return std::nullopt;
}

void checkHeaderValues(const ForcingHeader& header, const std::string& forcingName) {
  if (const auto problem = startTimeProblem(header.start)) refuse(forcingName, problem->problem);
  if (const auto problem = timeStepProblem(header.dt)) refuse(forcingName, *problem);
  // Walks the table of initial values through member pointers, so a field added to headerFields is
  // checked without a change here.
  for (const HeaderField& field : headerFields) {
    const float value = header.*field.member;
    if (const auto reason = impossibleValueReason(field.domain, value, field.unit)) {
      refuse(forcingName,
             "the initial " + std::string(field.name) + " = " + realText(value) + " is not possible: " + *reason);
    }
  }
}

std::size_t historyLength(float dt, const std::string& forcingName) {
  // A step that does not divide the day gives histories shorter than 24 hours: 0.5 gives 48
  // entries, but 5 gives 4.8, cut to 4 entries that span 20 hours.
  const float perDay = hoursPerDay / dt;
  // Negated so that a quotient that is not a number is refused as well as a huge or infinite one.
  // It has to come before the conversion to int, which is undefined for values an int cannot hold.
  if (!(perDay < maxStepsPerDay)) {
    refuse(forcingName, "the time step is too short: a day would hold more steps than the run can keep");
  }
  return static_cast<std::size_t>(static_cast<int>(perDay));  // truncated toward zero, at least 1 for dt <= 24
}

// Expects a time step that has passed checkHeaderValues(): above 24 hours the length would be 0
// and there would be no newest entry to fill.
TemperatureHistory startHistories(const ForcingHeader& header, const ModelParams& mp, const std::string& forcingName) {
  const std::size_t stepsPerDay = historyLength(header.dt, forcingName);
  TemperatureHistory history;
  // Lengths below the limit can still exceed memory: near 100 million entries, each history takes
  // about 400 MB.
  try {
    history.Ts.assign(stepsPerDay, emptyHistoryEntry);
    history.Tave.assign(stepsPerDay, emptyHistoryEntry);
  } catch (const std::bad_alloc&) {
    refuse(forcingName, "the time step is too short: no memory for the 24-hour histories of " +
                            std::to_string(stepsPerDay) + " steps");
  }
  // The newest entry is the last one. An initial value of exactly -9999 counts as none and gives
  // 0, while -5 is kept.
  history.Ts.back() = header.tsInitial > noInitialSurfaceTemp ? header.tsInitial : 0.0f;
  // Computed from other header values and the soil parameters, so there is no missing value to
  // replace here.
  history.Tave.back() =
      computeTave(header.Ub, header.SWE, rhow, Ci, T0, mp.soilDensity, mp.soilLayerDepth, mp.soilSpecificHeat, Hf);
  return history;
}

}  // namespace pointsnow
