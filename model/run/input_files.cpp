#include "model/run/input_files.hpp"

#include <cmath>
#include <string_view>

#include "model/common/number_format.hpp"
#include "model/common/value_domains.hpp"
#include "model/physics/turbulence.hpp"
#include "model/run/free_format.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

// The steepest slope the model takes (degrees). The pack is a layer per unit
// of ground (horizontal) area, and the sun's radiation on the slope is scaled
// to that area by 1 / cos(slope), while the longwave, turbulent and
// conduction terms are not: towards 90 degrees the shortwave a step receives
// grows without bound (some 430 times the solar constant at 89.9 degrees)
// and so do the melt and sublimation it drives. Snow does not build a
// seasonal pack on slopes steeper than about 60 degrees (it sloughs off as it
// falls); there the scaling reaches 2, twice the solar constant at most.
constexpr float maxSlope = 60.0f;
constexpr int firstMonth = 1;
constexpr int lastMonth = 12;

// A file name of the control file: trailing blanks are not part of it.
std::string fileNameItem(FreeFormatReader& reader, std::string_view item) {
  std::string name = reader.text(item);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) reader.refuseItem("expected a file name, found an empty text");
  return name;
}

[[noreturn]] void refuseValue(const std::string& fileName, const std::string& problem) {
  throw InputError(fileName + ": " + problem);
}

// "name (item n) = value"
template <typename Record>
std::string describe(const std::array<FieldInfo<Record>, Record::count>& table, const Record& record, int n) {
  const FieldInfo<Record>& field = table.at(static_cast<std::size_t>(n - 1));
  return std::string(field.name) + " (item " + std::to_string(n) + ") = " + realText(record.*field.member);
}

// The value just read, refused naming its line and item when its domain does not allow it.
template <typename Record>
void refuseImpossibleItem(const FreeFormatReader& reader, const FieldInfo<Record>& field, float value) {
  if (const auto problem = impossibleValueProblem(field.domain, value, field.unit)) reader.refuseItem(*problem);
}

// "<file>: name (item n) = value is not a possible value: expected ..."
template <typename Record, std::size_t N>
void refuseImpossible(const std::array<FieldInfo<Record>, N>& table, const Record& record,
                      const std::string& fileName) {
  for (std::size_t n = 0; n < N; ++n) {
    const FieldInfo<Record>& field = table[n];
    const float value = record.*field.member;
    if (const auto reason = impossibleValueReason(field.domain, value, field.unit)) {
      refuseValue(fileName, std::string(field.name) + " (item " + std::to_string(n + 1) + ") = " + realText(value) +
                                " is not possible: " + *reason);
    }
  }
}

}  // namespace

void checkTransmissionValues(const TransmissionCoefficients& tf, const std::string& fileName) {
  refuseImpossible(transmissionTable, tf, fileName);
  for (std::size_t n = 0; n < tf.MonthlyRange.size(); ++n) {
    if (const auto reason = impossibleValueReason(monthlyRangeDomain, tf.MonthlyRange[n], "C")) {
      refuseValue(fileName, "MonthlyRange of month " + std::to_string(n + 1) + " = " + realText(tf.MonthlyRange[n]) +
                                " is not possible: " + *reason);
    }
  }
}

void checkMethodValues(const ModelParams& mp, const std::string& paramFile, int conductionMethod,
                       int groundHeatOption) {
  constexpr int snowOnlyMethod = 1;
  constexpr int lastSingleFrequencyMethod = 3;
  constexpr int groundHeatFromDeepSoil = 3;
  const std::string method = "the surface heat conduction method " + std::to_string(conductionMethod);
  if (conductionMethod != snowOnlyMethod && !(mp.soilConductivity > 0.0f)) {
    refuseValue(paramFile, describe(modelParamTable, mp, 16) + " must be above 0: " + method +
                               " divides by the soil's conductivity");
  }
  const bool twoFrequencies = conductionMethod < snowOnlyMethod || conductionMethod > lastSingleFrequencyMethod;
  if (twoFrequencies && !(mp.secondFrequency > 0.0f)) {
    refuseValue(paramFile,
                describe(modelParamTable, mp, 17) + " must be above 0: " + method + " divides by the second frequency");
  }
  if (groundHeatOption == groundHeatFromDeepSoil) {
    // The deep soil temperature drives the ground heat flux: it is an air-like temperature of the Earth's.
    const ValueDomain& temperature = modelParamTable[0].domain;
    if (const auto problem = impossibleValueProblem(temperature, mp.deepSoilTemperature, "C")) {
      refuseValue(paramFile, "deepSoilTemperature (item 20), which ground heat flux option 3 uses: " + *problem);
    }
  }
}

ControlFile readControlFile(const std::string& fileName) {
  FreeFormatReader reader(fileName, "control file");
  ControlFile control;
  reader.startRead("the five file names");
  control.forcingFile = fileNameItem(reader, "forcing file name");
  control.outputFile = fileNameItem(reader, "output file name");
  control.paramFile = fileNameItem(reader, "parameter file name");
  control.siteFile = fileNameItem(reader, "site file name");
  control.transmissionFile = fileNameItem(reader, "transmission-factor file name");
  reader.startRead("the radiation option");
  control.radiationOption = reader.integer("radiationOption");
  reader.finish();
  return control;
}

void readParamFile(ModelParams& mp, const std::string& fileName, int count) {
  FreeFormatReader reader(fileName, "parameter file");
  reader.startRead("the model parameters");
  for (int n = 1; n <= count; ++n) {
    const FieldInfo<ModelParams>& field = modelParamTable.at(static_cast<std::size_t>(n - 1));
    mp.*field.member = reader.real(field.name);
    refuseImpossibleItem(reader, field, mp.*field.member);
  }
  reader.finish();  // a decimal comma would have shifted the parameters
}

void readSiteFile(SiteVars& sv, const std::string& fileName, int count, SiteGeometry& geometry) {
  FreeFormatReader reader(fileName, "site file");
  reader.startRead("the site values");
  for (int n = 1; n <= count; ++n) {
    const FieldInfo<SiteVars>& field = siteVarTable.at(static_cast<std::size_t>(n - 1));
    sv.*field.member = reader.real(field.name);
    refuseImpossibleItem(reader, field, sv.*field.member);
  }
  reader.startRead("the slope, aspect and latitude");
  for (const FieldInfo<SiteGeometry>& field : geometryTable) {
    geometry.*field.member = reader.real(field.name);
    refuseImpossibleItem(reader, field, geometry.*field.member);
  }
  reader.finish();
}

void readTransmissionFile(TransmissionCoefficients& tf, const std::string& fileName) {
  FreeFormatReader reader(fileName, "transmission-factor file");
  reader.startRead("the transmission coefficients");
  for (const FieldInfo<TransmissionCoefficients>& field : transmissionTable) {
    tf.*field.member = reader.real(field.name);
    refuseImpossibleItem(reader, field, tf.*field.member);
  }
  tf.MonthlyRange.fill(0.0f);
  std::array<int, 12> rangeLine{};  // line of each month's value, 0 when not listed
  while (true) {
    reader.startRead("a month and its diurnal range");
    int month = 0;
    float range = 0.0f;
    // The list ends at the end of the file, also after a month without its range.
    if (!reader.tryInteger("month", month)) break;
    if (month < firstMonth || month > lastMonth) {
      reader.refuseItem("the month " + std::to_string(month) + " is not a month of the year (1 to 12)");
    }
    if (!reader.tryReal("MonthlyRange", range)) break;
    tf.MonthlyRange.at(static_cast<std::size_t>(month - 1)) = range;
    rangeLine.at(static_cast<std::size_t>(month - 1)) = reader.itemLine();
  }
  // A month given twice keeps its later value: that is the one checked.
  for (std::size_t n = 0; n < tf.MonthlyRange.size(); ++n) {
    if (const auto problem = impossibleValueProblem(monthlyRangeDomain, tf.MonthlyRange[n], "C")) {
      throw InputError(reader.fileName() + ":" + std::to_string(rangeLine[n]) + ": item 2 (MonthlyRange) of month " +
                       std::to_string(n + 1) + ": " + *problem);
    }
  }
}

void checkSupportedInputs(const ModelParams& mp, const std::string& paramFile, const SiteVars& sv,
                          const SiteGeometry& geometry, const std::string& siteFile) {
  refuseImpossible(modelParamTable, mp, paramFile);
  refuseImpossible(siteVarTable, sv, siteFile);
  refuseImpossible(geometryTable, geometry, siteFile);
  if (!(std::fabs(geometry.slope) <= maxSlope)) {
    refuseValue(siteFile, "slope = " + realText(geometry.slope) +
                              " degrees is not supported: the slope must be at most 60 degrees in magnitude (snow "
                              "does not lie on steeper slopes, and the sun's radiation per unit of ground area, "
                              "scaled by 1 / cos(slope), would exceed twice the solar constant)");
  }
  if (sv.leafAreaIndex != 0.0f && sv.canopyHeight <= 0.0f) {
    refuseValue(siteFile, describe(siteVarTable, sv, 6) + " is not supported with " + describe(siteVarTable, sv, 7) +
                              ": a canopy with leaves needs a height above 0");
  }
  if (sv.canopyCover * sv.leafAreaIndex != 0.0f) {
    // The canopy's wind profile, from the routine the model uses; the probe
    // wind and temperatures do not enter the displacement height and roughness.
    Conductances c{};
    aerodynamicConductances(1.0f, 0.0f, 0.0f, mp, sv, c);
    const std::string canopy = describe(siteVarTable, sv, 5) + ", " + describe(siteVarTable, sv, 6) + ", " +
                               describe(siteVarTable, sv, 7) + ", " + describe(siteVarTable, sv, 9);
    if (!(c.d < sv.canopyHeight)) {
      refuseValue(siteFile, "the canopy's displacement height d = " + realText(c.d) +
                                " m reaches its height: this canopy is not supported (" + canopy + ")");
    }
    if (!(c.z0c > 0.0f)) {
      refuseValue(siteFile, "the canopy's roughness length z0c = " + realText(c.z0c) +
                                " m is not above 0: this canopy is not supported (" + canopy + ")");
    }
  }
  if (!(mp.rainThreshold > mp.snowThreshold)) {
    refuseValue(paramFile, describe(modelParamTable, mp, 1) + " must exceed " + describe(modelParamTable, mp, 2) +
                               ": between the two the precipitation is split into rain and snow");
  }
  if (!(mp.snowRoughness < mp.referenceHeight)) {
    // At equal heights the log profile has no height to act over: its
    // resistance is 0 and the fluxes are not numbers.
    refuseValue(paramFile, describe(modelParamTable, mp, 6) + " must be below " + describe(modelParamTable, mp, 5) +
                               ": the wind profile runs from the roughness length up to the measurement height");
  }
  if (!(mp.snowDensity > 0.0f)) {
    refuseValue(paramFile, describe(modelParamTable, mp, 7) + " must be above 0");
  }
  const float soilHeatCapacity = mp.soilSpecificHeat * mp.soilDensity * mp.soilLayerDepth;  // (kJ/m2/K)
  if (!(soilHeatCapacity > 0.0f)) {
    refuseValue(paramFile, "the soil heat capacity " + describe(modelParamTable, mp, 4) + " times " +
                               describe(modelParamTable, mp, 8) + " times " + describe(modelParamTable, mp, 11) +
                               " must be above 0");
  }
}

}  // namespace pointsnow
