// What a run sets up before its first step: the checks of the header values
// it is given and the two 24-hour temperature histories.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/common/records.hpp"

namespace pointsnow {

// Refuses, naming the value, a start time the clock cannot count from (a
// month outside 1 to 12, a day outside 1 to 100000, a year outside -1000000
// to 1000000, an hour outside 0 to below 24) and a time step that is not
// above 0 and at most 24 hours. The forcing file's reader refuses the same
// values naming their line; these checks serve runs built in memory.
void checkHeaderValues(const ForcingHeader& header, const std::string& forcingName);

// What is wrong with one value of a start time or with a time step, for the
// reader of a forcing file, which refuses each value as it reads it; none
// when the value is one the clock can count with.
std::optional<std::string> monthProblem(int month);
std::optional<std::string> dayProblem(int day);
std::optional<std::string> yearProblem(int year);
std::optional<std::string> hourProblem(float hour);    // (hr)
std::optional<std::string> timeStepProblem(float dt);  // (hr)

// What is wrong with a time the clock is to count on from, the header's start
// or a saved state's (the limits above), and the value it is about ("month",
// "day", "year", "hour"); none when it is one the clock can count from.
struct ClockProblem {
  std::string_view value;
  std::string problem;
};
std::optional<ClockProblem> startTimeProblem(const ClockTime& start);

// Entries of each 24-hour history for the time step dt (hr): 24 / dt,
// truncated. A time step so short that the histories cannot be kept is an
// InputError naming the forcing.
std::size_t historyLength(float dt, const std::string& forcingName);

// The two 24-hour histories, all empty (-9999) but the newest: the initial
// surface temperature (0 when the header gives none) and the initial average
// temperature of snow and soil layer.
TemperatureHistory startHistories(const ForcingHeader& header, const ModelParams& mp, const std::string& forcingName);

}  // namespace pointsnow
