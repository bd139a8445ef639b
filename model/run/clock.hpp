// The model's clock: the records carry no dates, so the run keeps its own,
// starting at the forcing file's header and advanced by the time step.
#pragma once

namespace pointsnow {

// Length of February (28 or 29) by the Gregorian rule, with remainders of
// truncating integer division.
int februaryLength(int year);

// Advances the date and hour (hours since midnight) by dt hours.
void advanceClock(int& year, int& month, int& day, float& hour, float dt);

// A point of the clock: the date and the hour since midnight.
struct ClockTime {
  int year = 0;
  int month = 1;
  int day = 1;
  float hour = 0.0f;  // hours since midnight (hr)
};

inline void advanceClock(ClockTime& time, float dt) { advanceClock(time.year, time.month, time.day, time.hour, dt); }

}  // namespace pointsnow
