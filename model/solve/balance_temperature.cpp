#include "model/solve/balance_temperature.hpp"

#include "model/common/console.hpp"

namespace pointsnow {

namespace {

// The point model has a single element; the notices name it as element 1.
constexpr float modelElement = 1.0f;

// Halving counts beyond any float bracket: such a count is not a number.
constexpr float maxHalvings = 1000.0f;

void writeWhenAndWhere(const StepNotices& notices) {
  const StepTime& time = notices.time;
  ConsoleLine(notices.console) << "Date: " << time.year << time.month << time.day;
  ConsoleLine(notices.console) << "Time: " << time.hour;
  ConsoleLine(notices.console) << "Model element: " << modelElement;
}

}  // namespace

void writeLargeRangeNotice(const BalanceScheme& scheme, const StepNotices& notices) {
  ConsoleLine(notices.console) << scheme.largeRange;
  writeWhenAndWhere(notices);
  ConsoleLine(notices.console) << "This is not a critical problem unless it happens frequently";
  ConsoleLine(notices.console) << "and solution below appears incorrect";
}

void writeBisectionReport(const StepNotices& notices, float T, float closure, int halvings) {
  ConsoleLine(notices.console) << "Surface temperature: " << T << " K";
  ConsoleLine(notices.console) << "Energy closure: " << closure;
  ConsoleLine(notices.console) << "Iterations: " << halvings;
}

void writeFailureNotice(const BalanceScheme& scheme, const StepNotices& notices) {
  ConsoleLine(notices.console) << scheme.failed;
  writeWhenAndWhere(notices);
  ConsoleLine(notices.console) << scheme.assumed;
}

int halvingCount(float width, float resolution) {
  const float count = std::log(width / resolution) / halvingLn2;
  // A bracket of no width or of a temperature that is not a number halves nothing.
  if (!(count >= 0.0f && count < maxHalvings)) return 0;
  return static_cast<int>(count);
}

}  // namespace pointsnow
