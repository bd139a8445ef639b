// Units as UDUNITS-2 reads them (the grammar and database of CF files): the
// one place the project parses a unit text and converts values between units.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pointsnow::forcing {

// Whether UDUNITS-2 reads `text` as a unit.
bool unitUnderstood(std::string_view text);
// Whether values in `from` convert to `to` (false when either is not read).
bool unitsConvertible(std::string_view from, std::string_view to);
// Whether the two texts name one unit (a value then passes with no arithmetic).
bool sameUnit(std::string_view from, std::string_view to);

// A conversion between two units, made once and applied to many values (it
// may be used from several threads at once).
class UnitConverter {
 public:
  // Throws UnitError when either text is not read or they do not convert.
  UnitConverter(std::string_view from, std::string_view to);
  ~UnitConverter();
  UnitConverter(const UnitConverter&) = delete;
  UnitConverter& operator=(const UnitConverter&) = delete;
  UnitConverter(UnitConverter&&) noexcept;
  UnitConverter& operator=(UnitConverter&&) noexcept;

  double operator()(double value) const;
  void convert(const double* in, std::size_t count, double* out) const;

 private:
  void* converter_ = nullptr;  // cv_converter of UDUNITS-2
};

// What is wrong with a unit text, for a message.
struct UnitError {
  std::string message;  // "units \"m\" cannot be converted to \"degC\""
};

}  // namespace pointsnow::forcing
