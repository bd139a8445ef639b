#include "assimilate/kinds.hpp"

#include <array>
#include <cmath>

#include "pointsnow/errors.hpp"

namespace pointsnow::assimilation {

namespace {

// The output columns the rows read (docs/running.md).
constexpr int sweColumn = 18;                 // SWE (m), also the run's state
constexpr int surfaceTemperatureColumn = 31;  // Ts, snow surface temperature (C)
constexpr int albedoColumn = 22;              // Albedo (-)

// The rows. Default errors: SWE 10 mm + 10 %, depth 30 mm + 10 % (a snow
// pillow's and a sonic ranger's repeatability, and the spread of the footprint
// around the point); a thermal-infrared surface temperature 1 degC (the
// accuracy of a radiometer on a mast; a satellite's retrieval is some 1 to
// 2 K); a snow-covered fraction 0.1 (the error of retrievals from optical
// satellite images, about 0.1 of the pixel); an albedo 0.05 (that of
// satellite and mast albedometers over snow).
//
// ts: the model's Ts column is the surface temperature its energy balance
// solves for the snow and soil layer at every step, snow or not; a sensor
// seeing the ground sees that surface too, so an observation is compared
// with the column whether or not the member has snow (the member without snow
// is then judged by its bare surface's temperature).
// fsca: the depletion curve fSCA = tanh(depth / d0) on the model's depth (the
// form of Niu and Yang, 2007, with the density ratio held at 1: its scale
// 2.5 z0 is the one scale depth d0, KindSettings::coverScaleDepth).
// albedo: the model's Albedo column, the albedo of the snow where there is
// snow and of the ground where there is none, as a sensor sees the surface.
const std::array<KindRow, 5>& rows() {
  static const std::array<KindRow, 5> table{{
      {"swe", ModelValue::outputColumn, sweColumn, "output column SWE (m)", 0.01, 0.10, 1000.0, "mm",
       findObservedQuantity("swe"), "lwe_thickness_of_surface_snow_amount"},
      {"depth", ModelValue::depthFromSwe, 0, "depth from SWE and the snow density: W / (rho_s / 1000) (m)", 0.03, 0.10,
       1000.0, "mm", findObservedQuantity("depth"), "surface_snow_thickness"},
      {"ts", ModelValue::outputColumn, surfaceTemperatureColumn, "output column Ts (degC), snow or not", 1.0, 0.0, 1.0,
       "degC", findObservedQuantity("ts"), "surface_temperature"},
      {"fsca", ModelValue::coverFromDepth, 0, "tanh(depth / d0) on the model's depth, d0 = cover_scale_depth (m)", 0.1,
       0.0, 1.0, "1", findObservedQuantity("fsca"), "surface_snow_area_fraction"},
      {"albedo", ModelValue::outputColumn, albedoColumn, "output column Albedo (1)", 0.05, 0.0, 1.0, "1",
       findObservedQuantity("albedo"), "surface_albedo"},
  }};
  return table;
}

}  // namespace

std::span<const KindRow> kindRows() { return rows(); }

std::size_t kindIndex(std::string_view name) {
  const std::span<const KindRow> all = kindRows();
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].name == name) return k;
  }
  return all.size();
}

std::size_t requireKind(std::string_view name) {
  const std::size_t k = kindIndex(name);
  if (k == kindRows().size()) {
    std::string known;
    for (const KindRow& row : kindRows()) known += (known.empty() ? "" : ", ") + std::string(row.name);
    throw InputError("unknown observation kind \"" + std::string(name) + "\": expected " + known);
  }
  return k;
}

bool needsRecord(const KindRow& row) { return row.model == ModelValue::outputColumn && row.column != sweColumn; }

float modelledValue(const KindRow& row, const OutputRecord& record, float swe, float snowDensity,
                    const KindSettings& settings) {
  switch (row.model) {
    case ModelValue::outputColumn:
      return row.column == sweColumn ? swe : record.column(row.column);
    case ModelValue::depthFromSwe:
      return snowDepth(swe, snowDensity);
    case ModelValue::coverFromDepth:
      return std::tanh(snowDepth(swe, snowDensity) / settings.coverScaleDepth);
  }
  return swe;
}

}  // namespace pointsnow::assimilation
