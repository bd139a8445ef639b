// Checks of values against their domains (ValueDomain, beside each quantity
// in the tables of records.hpp): the text of what is wrong with an
// impossible value, and the tally of values that are possible but seldom.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pointsnow/records.hpp"

namespace pointsnow {

// The values a domain allows, for messages: "from 0 to 1.1", "above 0 kg/m3",
// "a finite number".
std::string possibleRangeText(const ValueDomain& domain, std::string_view unit);
std::string plausibleRangeText(const ValueDomain& domain, std::string_view unit);

// What is wrong with a value the domain does not allow, none when it does:
//   "85 is not a possible value: expected from 0 to 1.1; it looks like
//    percent (a fraction is expected: 0.85 for 85 %)"
std::optional<std::string> impossibleValueProblem(const ValueDomain& domain, float value, std::string_view unit);

// The same without the value: "expected from 0 to 1.1; it looks like ...".
std::optional<std::string> impossibleValueReason(const ValueDomain& domain, float value, std::string_view unit);

// A unit mistake that explains the value, or "" ("it looks like kelvin ...").
std::string unitHintText(const ValueDomain& domain, float value);

// The records of a run whose value of one quantity is possible but seldom:
// how many, the first and the worst (farthest outside the plausible range).
class SeldomValues {
 public:
  // `line`: the line the record begins on, 0 when not known.
  void note(long long record, int line, float value, const ValueDomain& domain);
  long long count() const { return count_; }
  // "12 records with a value possible but seldom (plausible: from 0 to 40
  //  m/s): the first record 40, line 42 (45), the worst record 77, line 79 (60)"
  std::string summary(const ValueDomain& domain, std::string_view unit) const;

 private:
  long long count_ = 0;
  long long firstRecord_ = 0;
  int firstLine_ = 0;
  float firstValue_ = 0.0f;
  long long worstRecord_ = 0;
  int worstLine_ = 0;
  float worstValue_ = 0.0f;
  float worstDistance_ = -1.0f;
};

}  // namespace pointsnow
