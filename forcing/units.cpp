/*
 * Unit texts are trimmed and parsed by UDUNITS-2, then compared or turned into a reusable
 * converter. The queries and the constructor take the one lock first, parse their texts into
 * ParsedUnit objects and free these before the lock is released. For an unreadable text the
 * queries answer false, while the constructor throws UnitError. Applying a converter later takes
 * no lock and parses nothing.
 */
#include "forcing/units.hpp"

#include <udunits2.h>

#include <mutex>
#include <string>
#include <utility>

namespace pointsnow::forcing {

namespace {

// UDUNITS-2 parses under one lock: the library is not thread-safe. Its unit
// database is read once, on first use, and never changes after.
std::mutex& unitLock() {
  static std::mutex lock;
  return lock;
}

int quietHandler(const char*, va_list) { return 0; }  // the errors raised here say what failed

// Call with unitLock held. A failed load leaves null in the static, so every later call throws
// again without another attempt.
ut_system* unitSystem() {
  static ut_system* system = [] {
    ut_set_error_message_handler(quietHandler);
    return ut_read_xml(nullptr);
  }();
  if (system == nullptr) throw UnitError{"UDUNITS-2 cannot read its unit database (Debian package libudunits2-data)"};
  return system;
}

struct ParsedUnit {
  ut_unit* unit = nullptr;
  explicit ParsedUnit(std::string_view text) {
    std::string trimmed(text);
    const auto first = trimmed.find_first_not_of(" \t\r\n");
    const auto last = trimmed.find_last_not_of(" \t\r\n");
    // For " degC\n" first is 1 and last is 4, so four characters from index 1 remain; a text of
    // blanks has no first and becomes empty.
    trimmed = first == std::string::npos ? std::string() : trimmed.substr(first, last - first + 1);
    unit = ut_parse(unitSystem(), trimmed.c_str(), UT_UTF8);
  }
  ~ParsedUnit() { ut_free(unit); }
  ParsedUnit(const ParsedUnit&) = delete;
  ParsedUnit& operator=(const ParsedUnit&) = delete;
};

}  // namespace

bool unitUnderstood(std::string_view text) {
  std::lock_guard guard(unitLock());
  return ParsedUnit(text).unit != nullptr;
}

bool unitsConvertible(std::string_view from, std::string_view to) {
  // Declared before the parsed units, the guard is destroyed after them, so ut_free also runs
  // under the lock.
  std::lock_guard guard(unitLock());
  ParsedUnit a(from), b(to);
  return a.unit != nullptr && b.unit != nullptr && ut_are_convertible(a.unit, b.unit) != 0;
}

bool sameUnit(std::string_view from, std::string_view to) {
  std::lock_guard guard(unitLock());
  ParsedUnit a(from), b(to);
  return a.unit != nullptr && b.unit != nullptr && ut_compare(a.unit, b.unit) == 0;
}

UnitConverter::UnitConverter(std::string_view from, std::string_view to) {
  std::lock_guard guard(unitLock());
  ParsedUnit a(from), b(to);
  if (a.unit == nullptr) throw UnitError{"units \"" + std::string(from) + "\" are not units UDUNITS-2 can read"};
  if (b.unit == nullptr) throw UnitError{"units \"" + std::string(to) + "\" are not units UDUNITS-2 can read"};
  if (ut_are_convertible(a.unit, b.unit) == 0)
    throw UnitError{"units \"" + std::string(from) + "\" cannot be converted to \"" + std::string(to) + "\""};
  converter_ = ut_get_converter(a.unit, b.unit);
  if (converter_ == nullptr)
    throw UnitError{"units \"" + std::string(from) + "\" cannot be converted to \"" + std::string(to) + "\""};
}

UnitConverter::~UnitConverter() {
  if (converter_ != nullptr) cv_free(static_cast<cv_converter*>(converter_));
}

// The source keeps null, so the converter is freed only once; a moved-from object must not
// convert.
UnitConverter::UnitConverter(UnitConverter&& other) noexcept : converter_(std::exchange(other.converter_, nullptr)) {}

// The swap leaves the old converter to other, whose destructor frees it.
UnitConverter& UnitConverter::operator=(UnitConverter&& other) noexcept {
  std::swap(converter_, other.converter_);
  return *this;
}

double UnitConverter::operator()(double value) const {
  return cv_convert_double(static_cast<cv_converter*>(converter_), value);
}

// `out` needs room for `count` values.
void UnitConverter::convert(const double* in, std::size_t count, double* out) const {
  cv_convert_doubles(static_cast<const cv_converter*>(converter_), in, count, out);
}

}  // namespace pointsnow::forcing
