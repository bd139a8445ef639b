/*
 * Lays out the model's input and output records as constant tables, where the order of the rows is
 * the order of the values in the file. An input row ties a struct member to its name, its unit and
 * the domain its values must lie in; an output row carries only texts. The numbered access
 * operators at the end go through pointers to members: those of ModelParams and SiteVars reuse the
 * input tables, so a number reaches the same member that its row describes. StepOutputItems has a
 * list of its own, which has to be kept in step with the output columns by hand.
 */
#include "pointsnow/records.hpp"

#include "model/common/records.hpp"

namespace pointsnow {

namespace {

// Domains shared by several tables. Temperatures: far outside the Earth's
// (below -100 C or above 70 C) only a mistake gives one, most often kelvin
// for degrees C.
constexpr ValueDomain airTemperature = between(-100.0f, 70.0f).hinting(UnitHint::kelvin).seldomOutside(-60.0f, 45.0f);
// Albedos, emissivities, scattering coefficients and other fractions.
constexpr ValueDomain unitFraction = fraction().hinting(UnitHint::percent);
// Lengths and rates that cannot be negative.
constexpr ValueDomain nonNegative = atLeast(0.0f);
// Zero itself is outside this domain, unlike nonNegative, which admits it: a snowRoughness of 0 is
// refused by its domain while a soilConductivity of 0 is inside its own. Being constexpr, the
// constant cannot be altered by the rows that use it; seldomOutside yields a separate domain for
// the row, so the range of 0.5 to 100 given to referenceHeight does not reach dampingDepthFactor,
// which uses the plain constant. Loosening it to admit zero would loosen every row built on it at
// once. The snow density does not use it, because it needs an excluded upper limit as well.
constexpr ValueDomain positive = above(0.0f);
// Ice: a snow density at or above it leaves no pore space (kg/m3).
constexpr float iceDensity = 917.0f;

}  // namespace

// Position n of the parameter file is modelParamTable[n - 1].
const std::array<FieldInfo<ModelParams>, ModelParams::count> modelParamTable{{
    {&ModelParams::rainThreshold, "rainThreshold", "air temperature above which all precipitation falls as rain", "C",
     airTemperature},
    {&ModelParams::snowThreshold, "snowThreshold", "air temperature below which all precipitation falls as snow", "C",
     airTemperature},
    {&ModelParams::snowEmissivity, "snowEmissivity", "emissivity of snow", "-", unitFraction.seldomOutside(0.9f, 1.0f)},
    {&ModelParams::soilSpecificHeat, "soilSpecificHeat", "specific heat of the soil layer", "kJ/kg/K",
     positive.seldomOutside(0.2f, 5.0f)},
    {&ModelParams::referenceHeight, "referenceHeight", "measurement height of wind and air temperature", "m",
     positive.seldomOutside(0.5f, 100.0f)},
    {&ModelParams::snowRoughness, "snowRoughness", "roughness length of the snow surface", "m",
     positive.seldomOutside(1.0e-5f, 0.1f)},
    {&ModelParams::snowDensity, "snowDensity", "snow density", "kg/m3",
     ValueDomain{.lowest = 0.0f, .highest = iceDensity, .lowestExcluded = true, .highestExcluded = true}.seldomOutside(
         50.0f, 700.0f)},
    {&ModelParams::soilDensity, "soilDensity", "density of the soil layer", "kg/m3",
     positive.seldomOutside(100.0f, 3000.0f)},
    {&ModelParams::liquidHoldingCapacity, "liquidHoldingCapacity", "liquid water holding capacity of snow", "-",
     ValueDomain{.lowest = 0.0f, .highest = 1.0f, .highestExcluded = true}
         .hinting(UnitHint::percent)
         .seldomOutside(0.0f, 0.2f)},
    {&ModelParams::saturatedConductivity, "saturatedConductivity", "saturated hydraulic conductivity of snow", "m/hr",
     nonNegative},
    {&ModelParams::soilLayerDepth, "soilLayerDepth", "depth of the soil layer that exchanges heat with the snow", "m",
     positive.seldomOutside(0.01f, 5.0f)},
    {&ModelParams::groundAlbedo, "groundAlbedo", "albedo of bare ground", "-", unitFraction},
    {&ModelParams::visibleNewSnowAlbedo, "visibleNewSnowAlbedo", "visible albedo of new snow", "-", unitFraction},
    {&ModelParams::nirNewSnowAlbedo, "nirNewSnowAlbedo", "near-infrared albedo of new snow", "-", unitFraction},
    {&ModelParams::snowConductivity, "snowConductivity", "thermal conductivity of snow", "kJ/m/K/hr",
     positive.seldomOutside(0.01f, 10.0f)},
    {&ModelParams::soilConductivity, "soilConductivity", "thermal conductivity of the soil", "kJ/m/K/hr", nonNegative},
    {&ModelParams::secondFrequency, "secondFrequency", "second angular frequency of the surface heat conduction",
     "1/hr", anyFinite()},
    {&ModelParams::dampingDepthFactor, "dampingDepthFactor", "multiplier of the damping depth", "-", positive},
    {&ModelParams::unused19, "unused19", "read and not used", "-", anyFinite()},
    {&ModelParams::deepSoilTemperature, "deepSoilTemperature", "deep soil temperature (ground heat option 3)", "C",
     anyFinite()},
    {&ModelParams::renewalSnowDepth, "renewalSnowDepth", "water depth of new snow that renews the snow surface", "m",
     nonNegative},
    {&ModelParams::surfaceMeltWeight, "surfaceMeltWeight", "weight of the solver's surface melt in Melt and Qm", "-",
     nonNegative.seldomOutside(0.0f, 1.0f)},
    {&ModelParams::canopyEmissivity, "canopyEmissivity", "emissivity of the canopy", "-", unitFraction},
    {&ModelParams::leafScatteringSW, "leafScatteringSW", "leaf scattering coefficient for shortwave", "-",
     unitFraction},
    {&ModelParams::leafScatteringLW, "leafScatteringLW", "leaf scattering coefficient for longwave", "-", unitFraction},
    {&ModelParams::leafOrientation, "leafOrientation", "leaf orientation factor", "-", nonNegative},
    {&ModelParams::unloadingRate, "unloadingRate", "unloading rate coefficient of canopy snow", "1/hr", nonNegative},
    {&ModelParams::cloudyTransmission, "cloudyTransmission",
     "transmission factor at or below which the sky is fully cloudy", "-", unitFraction},
    {&ModelParams::transmissionBand, "transmissionBand",
     "width of the transmission band over which cloudiness falls to 0", "-", unitFraction},
    {&ModelParams::beamFraction, "beamFraction", "beam fraction of the clear-sky transmission", "-", unitFraction},
    {&ModelParams::maxRichardson, "maxRichardson", "upper bound of the Richardson number", "-", anyFinite()},
    {&ModelParams::windExtinction, "windExtinction", "extinction coefficient of wind per unit effective leaf area", "-",
     nonNegative},
}};

// Position n of the site file is siteVarTable[n - 1].
const std::array<FieldInfo<SiteVars>, SiteVars::count> siteVarTable{{
    {&SiteVars::driftFactor, "driftFactor", "drift factor multiplying snowfall", "-",
     nonNegative.seldomOutside(0.0f, 5.0f)},
    {&SiteVars::airPressure, "airPressure", "air pressure", "Pa",
     between(10000.0f, 120000.0f).hinting(UnitHint::hectopascal).seldomOutside(50000.0f, 106000.0f)},
    {&SiteVars::groundHeatFlux, "groundHeatFlux", "ground heat flux into the snow", "kJ/m2/hr",
     between(-3600.0f, 3600.0f).seldomOutside(-360.0f, 360.0f)},
    {&SiteVars::albedoExtinctionDepth, "albedoExtinctionDepth", "albedo extinction depth of snow", "m", nonNegative},
    {&SiteVars::canopyCover, "canopyCover", "canopy cover fraction", "-", unitFraction},
    {&SiteVars::canopyHeight, "canopyHeight", "canopy height", "m", nonNegative.seldomOutside(0.0f, 100.0f)},
    {&SiteVars::leafAreaIndex, "leafAreaIndex", "leaf area index (0: no canopy)", "-",
     nonNegative.seldomOutside(0.0f, 15.0f)},
    {&SiteVars::snowLoadCoefficient, "snowLoadCoefficient", "snow load coefficient of the maximum canopy interception",
     "kg/m2", nonNegative},
    {&SiteVars::canopyType, "canopyType", "canopy type index", "-", anyFinite()},
}};

// Position n of a forcing record is forcingFields[n - 1].
const std::array<ForcingField, forcingRecordCount> forcingFields{{
    {&ForcingRecord::Ta, "Ta", "C", airTemperature},
    {&ForcingRecord::P, "P", "m/hr", between(0.0f, 1.0f).hinting(UnitHint::millimetre).seldomOutside(0.0f, 0.1f)},
    {&ForcingRecord::V, "V", "m/s", between(0.0f, 120.0f).seldomOutside(0.0f, 40.0f)},
    {&ForcingRecord::RH, "RH", "1", between(0.0f, 1.1f).hinting(UnitHint::percent).seldomOutside(0.02f, 1.0f)},
    {&ForcingRecord::diurnalRange, "diurnalRange", "C", between(0.0f, 70.0f).seldomOutside(0.0f, 35.0f)},
    {&ForcingRecord::QsiObs, "QsiObs", "kJ/m2/hr", between(-100.0f, 5400.0f).seldomOutside(-40.0f, 4300.0f)},
    {&ForcingRecord::QnetOb, "QnetOb", "kJ/m2/hr", between(-3000.0f, 5400.0f).seldomOutside(-1100.0f, 3600.0f)},
    {&ForcingRecord::QgObs, "QgObs", "kJ/m2/hr", between(-3600.0f, 3600.0f).seldomOutside(-360.0f, 360.0f)},
    {&ForcingRecord::QliObs, "QliObs", "kJ/m2/hr",
     between(0.0f, 3600.0f).hinting(UnitHint::wattPerSquareMetre).seldomOutside(250.0f, 1800.0f)},
}};

// The forcing file's initial state, after the start time and the time step.
const std::array<HeaderField, headerStateCount> headerFields{{
    // Energy content: of a pack of 10 m at 0 C with all its water liquid, or
    // frozen at -50 C, plausible; beyond, seldom.
    {&ForcingHeader::Ub, "Ub", "kJ/m2", anyFinite().seldomOutside(-2.0e6f, 4.0e6f)},
    {&ForcingHeader::SWE, "SWE", "m", between(0.0f, 100.0f).hinting(UnitHint::millimetre).seldomOutside(0.0f, 10.0f)},
    {&ForcingHeader::tausn, "tausn", "-", nonNegative},
    {&ForcingHeader::SWEc, "SWEc", "m", between(0.0f, 1.0f).hinting(UnitHint::millimetre).seldomOutside(0.0f, 0.1f)},
    // -9999 or below (minus infinity too) means none; any other value is the
    // model's to report when it cannot be a temperature.
    {&ForcingHeader::tsInitial, "tsInitial", "C", atLeast(-std::numeric_limits<float>::infinity())},
}};

// The second read of the site file. A slope of 90 degrees or more faces no
// sky; the limit the model works with is in checkSupportedInputs.
const std::array<FieldInfo<SiteGeometry>, 3> geometryTable{{
    {&SiteGeometry::slope, "slope", "slope from the horizontal", "degrees", anyFinite()},
    {&SiteGeometry::aspect, "aspect", "azimuth the slope faces, clockwise from north", "degrees",
     anyFinite().seldomOutside(-360.0f, 360.0f)},
    {&SiteGeometry::latitude, "latitude", "latitude, positive north", "degrees", between(-90.0f, 90.0f)},
}};

const std::array<FieldInfo<TransmissionCoefficients>, 2> transmissionTable{{
    {&TransmissionCoefficients::tfA, "tfA", "largest atmospheric transmission", "-", unitFraction},
    {&TransmissionCoefficients::tfC, "tfC", "exponent of the diurnal temperature range", "-",
     anyFinite().seldomOutside(0.0f, 5.0f)},
}};

// A bare domain and not a table row, so it brings no name, unit or member for a message; the code
// that checks with it has to supply them. Zero is accepted. The usual range ends at 35, as for
// diurnalRange in the forcing record, but there is no hard upper limit here, whereas the forcing
// value stops at 70: a value of 80 is only unusual here and out of domain there.
const ValueDomain monthlyRangeDomain = atLeast(0.0f).seldomOutside(0.0f, 35.0f);

// Column n of the output record is outputColumns[n - 1].
const std::array<OutputColumn, outputColumnCount> outputColumns{{
    {"Year", "year", "1", "year of the end of the step"},
    {"Month", "month", "1", "month of the end of the step"},
    {"Day", "day", "1", "day of the end of the step"},
    {"Hour", "hour", "hr", "hour of the end of the step"},
    {"ATF-BC", "ATF_BC", "1", "atmospheric transmission factor"},
    {"HRI", "HRI", "1", "radiation index on the slope"},
    {"Eacl", "Eacl", "1", "clear-sky emissivity"},
    {"Ema", "Ema", "1", "emissivity with clouds"},
    {"Ta(C)", "Ta", "C", "air temperature"},
    {"P(m/hr)", "P", "m/hr", "precipitation rate"},
    {"V(m/s)", "V", "m/s", "wind speed"},
    {"RH", "RH", "1", "relative humidity"},
    {"Qsi(kJ/m2/hr)", "Qsi", "kJ/m2/hr", "incoming shortwave radiation"},
    {"Qli(kJ/m2/hr)", "Qli", "kJ/m2/hr", "incoming longwave radiation"},
    {"QnetOb(kJ/m2/hr)", "QnetOb", "kJ/m2/hr", "measured net radiation"},
    {"Cos(Zen)", "cosZen", "1", "mean cosine of the sun's angle to the slope"},
    {"Ub(kJ/m2)", "Ub", "kJ/m2", "energy content of snow and soil layer"},
    {"SWE(m)", "SWE", "m", "snow water equivalent on the ground"},
    {"tausn", "tausn", "1", "snow surface age"},
    {"Prain(m/hr)", "Prain", "m/hr", "rain rate"},
    {"Psnow(m/hr)", "Psnow", "m/hr", "snowfall rate after the drift factor"},
    {"Albedo", "Albedo", "1", "snow albedo"},
    {"Qh(kJ/m2/hr)", "Qh", "kJ/m2/hr", "sensible heat to the snow"},
    {"Qe(kJ/m2/hr)", "Qe", "kJ/m2/hr", "latent heat to the snow"},
    {"E(m)", "E", "m/hr", "sublimation from the snow"},
    {"Melt(m/hr)", "Melt", "m/hr", "melt outflow"},
    {"Qm(kJ/m2/hr)", "Qm", "kJ/m2/hr", "energy carried off by melt"},
    {"Q(kJ/m2/hr)", "Q", "kJ/m2/hr", "rate of change of the energy content"},
    {"dM/dt(m/hr)", "dMdt", "m/hr", "rate of change of the snow water equivalent"},
    {"Tave(C)", "Tave", "C", "average temperature of snow and soil layer"},
    {"Ts(C)", "Ts", "C", "snow surface temperature"},
    {"CumP(m)", "CumP", "m", "cumulative precipitation"},
    {"CumE(m)", "CumE", "m", "cumulative sublimation from the snow"},
    {"CumMelt(m)", "CumMelt", "m", "cumulative melt outflow"},
    {"NetRads(kJ/m2/hr)", "NetRads", "kJ/m2/hr", "net radiation at the snow"},
    {"Smelt(m/hr)", "Smelt", "m/hr", "surface melt rate"},
    {"refDep(m)", "refDep", "m", "refreezing depth"},
    {"totRefDep(m)", "totRefDep", "m", "total refreezing depth"},
    {"Cf", "Cf", "1", "cloudiness"},
    {"Taufb", "Taufb", "1", "atmospheric beam transmission"},
    {"Taufd", "Taufd", "1", "atmospheric diffuse transmission"},
    {"Qsib", "Qsib", "kJ/m2/hr", "beam incoming shortwave"},
    {"Qsid", "Qsid", "kJ/m2/hr", "diffuse incoming shortwave"},
    {"Taub", "Taub", "1", "canopy beam transmission"},
    {"Taud", "Taud", "1", "canopy diffuse transmission"},
    {"Qsns(kJ/m2/hr)", "Qsns", "kJ/m2/hr", "net shortwave at the snow"},
    {"Qsnc(kJ/m2/hr)", "Qsnc", "kJ/m2/hr", "net shortwave of the canopy"},
    {"Qlns(kJ/m2/hr)", "Qlns", "kJ/m2/hr", "net longwave at the snow"},
    {"Qlnc(kJ/m2/hr)", "Qlnc", "kJ/m2/hr", "net longwave of the canopy"},
    {"Vz(m/s)", "Vz", "m/s", "wind below the canopy"},
    {"Rkinsc", "Rkinsc", "m/hr", "conductance from the snow to the reference height"},
    {"Rkinc", "Rkinc", "m/hr", "conductance from the snow to the canopy air"},
    {"Inmax(m)", "Inmax", "m", "maximum canopy interception"},
    {"int(m)", "intercept", "m/hr", "interception rate"},
    {"ieff(m/hr)", "ieff", "1", "interception efficiency"},
    {"Ur(m/hr)", "Ur", "m/hr", "unloading rate"},
    {"SWEc(m)", "SWEc", "m", "canopy snow water equivalent"},
    {"Tc(C)", "Tc", "C", "canopy temperature"},
    {"Tac(C)", "Tac", "C", "canopy air temperature"},
    {"QHc(kJ/m2/hr)", "QHc", "kJ/m2/hr", "sensible heat to the canopy"},
    {"QEc(kJ/m2/hr)", "QEc", "kJ/m2/hr", "latent heat to the canopy"},
    {"Ec(m/hr)", "Ec", "m/hr", "canopy sublimation"},
    {"Qpc(kJ/m2/hr)", "Qpc", "kJ/m2/hr", "precipitation heat to the canopy"},
    {"Qmc(kJ/m2/hr)", "Qmc", "kJ/m2/hr", "energy of canopy melt"},
    {"Mc(m/hr)", "Mc", "m/hr", "canopy melt"},
    {"FMc(m/hr)", "FMc", "m/hr", "rate of change of the canopy snow water equivalent"},
    {"MassError(m)", "MassError", "m", "running mass-balance error"},
}};

namespace {

// Maps an item number, counted from 0, to its member. The order is that of outputColumns from Ub
// to FMc, whose column names equal the member names: item 0 (Ub) belongs to outputColumns[16], the
// 17th column, and item 49 (FMc) to outputColumns[65]. The 16 columns before Ub and the final
// MassError are not items of this struct. Swapping two entries still compiles, since the members
// are all floats, and would put values under the wrong headings, so a column added or moved inside
// this stretch must be added or moved here too.
constexpr std::array<float StepOutputItems::*, StepOutputItems::count> stepOutputMembers{
    &StepOutputItems::Ub,     &StepOutputItems::SWE,       &StepOutputItems::tausn,   &StepOutputItems::Prain,
    &StepOutputItems::Psnow,  &StepOutputItems::Albedo,    &StepOutputItems::Qh,      &StepOutputItems::Qe,
    &StepOutputItems::E,      &StepOutputItems::Melt,      &StepOutputItems::Qm,      &StepOutputItems::Q,
    &StepOutputItems::dMdt,   &StepOutputItems::Tave,      &StepOutputItems::Ts,      &StepOutputItems::CumP,
    &StepOutputItems::CumE,   &StepOutputItems::CumMelt,   &StepOutputItems::NetRads, &StepOutputItems::Smelt,
    &StepOutputItems::refDep, &StepOutputItems::totRefDep, &StepOutputItems::Cf,      &StepOutputItems::Taufb,
    &StepOutputItems::Taufd,  &StepOutputItems::Qsib,      &StepOutputItems::Qsid,    &StepOutputItems::Taub,
    &StepOutputItems::Taud,   &StepOutputItems::Qsns,      &StepOutputItems::Qsnc,    &StepOutputItems::Qlns,
    &StepOutputItems::Qlnc,   &StepOutputItems::Vz,        &StepOutputItems::Rkinsc,  &StepOutputItems::Rkinc,
    &StepOutputItems::Inmax,  &StepOutputItems::intercept, &StepOutputItems::ieff,    &StepOutputItems::Ur,
    &StepOutputItems::SWEc,   &StepOutputItems::Tc,        &StepOutputItems::Tac,     &StepOutputItems::QHc,
    &StepOutputItems::QEc,    &StepOutputItems::Ec,        &StepOutputItems::Qpc,     &StepOutputItems::Qmc,
    &StepOutputItems::Mc,     &StepOutputItems::FMc,
};

}  // namespace

// Gives access to an item by number, so that code can loop over the items without naming them. The
// lookup yields a pointer to member, which is then applied to this object; nothing is assumed
// about how the members lie in memory. Numbers start at 0 here, whereas the call operators below
// start at 1. The reference stays valid as long as the object does, and assigning through it
// changes the member: items[1] = 0.2f sets SWE. A number at or beyond count makes at() throw
// std::out_of_range, which is neither an InputError nor an OutputError.
float& StepOutputItems::operator[](std::size_t n) { return this->*stepOutputMembers.at(n); }
// The overload picked for a const object. It returns a copy, so the result does not follow later
// changes of the item and cannot be used to assign to it. It shares the list with the writable
// overload, which keeps the numbering of reads and writes the same.
float StepOutputItems::operator[](std::size_t n) const { return this->*stepOutputMembers.at(n); }

// Takes the position in the parameter file, counted from 1, and subtracts 1 to find the row: n = 7
// reads modelParamTable[6] and so reaches snowDensity. Because the table itself supplies the
// member, reordering its rows changes both the file layout and what each number means to callers.
// That is also why unused19 has to keep its row: without it, deepSoilTemperature and all later
// parameters would move down by one. With n = 0 the cast turns -1 into the largest std::size_t, so
// at() throws std::out_of_range just as it does for a position past the last row.
float& ModelParams::operator()(int n) { return this->*modelParamTable.at(static_cast<std::size_t>(n - 1)).member; }
// Reads a parameter of a const object by the same position, counted from 1, and returns a copy.
// Code holding a const ModelParams can therefore look values up by number but not change them.
float ModelParams::operator()(int n) const { return this->*modelParamTable.at(static_cast<std::size_t>(n - 1)).member; }
// Works like the parameter operator but on the site table, again counting from 1: n = 2 reads
// siteVarTable[1] and reaches airPressure, and n = 9 reaches canopyType, which is held as a float
// although it is an index. The slope, aspect and latitude cannot be reached this way, since they
// belong to SiteGeometry and have a table of their own. A position of 0 or one past the last row
// throws std::out_of_range and leaves the object unchanged.
float& SiteVars::operator()(int n) { return this->*siteVarTable.at(static_cast<std::size_t>(n - 1)).member; }
// The read-only counterpart for a const SiteVars, with the same numbering and the same exception
// for a position outside the table. The value comes back as a copy, so keeping it does not tie the
// caller to the lifetime of the object.
float SiteVars::operator()(int n) const { return this->*siteVarTable.at(static_cast<std::size_t>(n - 1)).member; }

}  // namespace pointsnow
