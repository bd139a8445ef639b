#include "model/solve/balance_temperature.hpp"

#include "model/common/console.hpp"

namespace pointsnow {

namespace {

// The point model has a single element; the notices name it as element 1.
constexpr float modelElement = 1.0f;

// Halving counts beyond any float bracket: such a count is not a number.
constexpr float maxHalvings = 1000.0f;

void writeWhenAndWhere(const StepTime& time) {
  ConsoleLine() << "Date: " << time.year << time.month << time.day;
  ConsoleLine() << "Time: " << time.hour;
  ConsoleLine() << "Model element: " << modelElement;
}

}  // namespace

void writeLargeRangeNotice(const BalanceScheme& scheme, const StepTime& time) {
  ConsoleLine() << scheme.largeRange;
  writeWhenAndWhere(time);
  ConsoleLine() << "This is not a critical problem unless it happens frequently";
  ConsoleLine() << "and solution below appears incorrect";
}

void writeBisectionReport(float T, float closure, int halvings) {
  ConsoleLine() << "Surface temperature: " << T << " K";
  ConsoleLine() << "Energy closure: " << closure;
  ConsoleLine() << "Iterations: " << halvings;
}

void writeFailureNotice(const BalanceScheme& scheme, const StepTime& time) {
  ConsoleLine() << scheme.failed;
  writeWhenAndWhere(time);
  ConsoleLine() << scheme.assumed;
}

int halvingCount(float width, float resolution) {
  const float count = std::log(width / resolution) / halvingLn2;
  // A bracket of no width or of a temperature that is not a number halves nothing.
  if (!(count >= 0.0f && count < maxHalvings)) return 0;
  return static_cast<int>(count);
}

}  // namespace pointsnow
