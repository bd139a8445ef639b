#include "model/run/run_setup.hpp"

#include <new>

#include "model/common/constants.hpp"
#include "model/common/number_format.hpp"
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

std::optional<ClockProblem> startTimeProblem(const ClockTime& start) {
  if (start.month < 1 || start.month > 12) {
    return ClockProblem{"month", "the month " + std::to_string(start.month) + " is not a month of the year (1 to 12)"};
  }
  if (start.day < 1 || start.day > maxStartDay) {
    return ClockProblem{"day", "the day " + std::to_string(start.day) + " is not supported: it must lie in 1 to " +
                                   std::to_string(maxStartDay)};
  }
  if (start.year < -maxYear || start.year > maxYear) {
    return ClockProblem{"year", "the year " + std::to_string(start.year) + " is not supported: it must lie in " +
                                    std::to_string(-maxYear) + " to " + std::to_string(maxYear)};
  }
  if (!(start.hour >= 0.0f && start.hour < hoursPerDay)) {
    return ClockProblem{"hour", "the hour " + realText(start.hour) + " is not an hour of the day (0 to below 24)"};
  }
  return std::nullopt;
}

void checkHeaderValues(const ForcingHeader& header, const std::string& forcingName) {
  if (const auto problem = startTimeProblem(header.start)) refuse(forcingName, problem->problem);
  if (!(header.dt > 0.0f && header.dt <= maxTimeStep)) {
    refuse(forcingName,
           "the time step " + realText(header.dt) + " hours is not supported: it must be above 0 and at most 24 hours");
  }
}

std::size_t historyLength(float dt, const std::string& forcingName) {
  const float perDay = hoursPerDay / dt;
  if (!(perDay < maxStepsPerDay)) {
    refuse(forcingName, "the time step is too short: a day would hold more steps than the run can keep");
  }
  return static_cast<std::size_t>(static_cast<int>(perDay));  // truncated toward zero, at least 1 for dt <= 24
}

TemperatureHistory startHistories(const ForcingHeader& header, const ModelParams& mp, const std::string& forcingName) {
  const std::size_t stepsPerDay = historyLength(header.dt, forcingName);
  TemperatureHistory history;
  try {
    history.Ts.assign(stepsPerDay, emptyHistoryEntry);
    history.Tave.assign(stepsPerDay, emptyHistoryEntry);
  } catch (const std::bad_alloc&) {
    refuse(forcingName, "the time step is too short: no memory for the 24-hour histories of " +
                            std::to_string(stepsPerDay) + " steps");
  }
  history.Ts.back() = header.tsInitial > noInitialSurfaceTemp ? header.tsInitial : 0.0f;
  history.Tave.back() =
      computeTave(header.Ub, header.SWE, rhow, Ci, T0, mp.soilDensity, mp.soilLayerDepth, mp.soilSpecificHeat, Hf);
  return history;
}

}  // namespace pointsnow
