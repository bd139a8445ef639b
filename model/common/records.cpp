#include "pointsnow/records.hpp"

#include "model/common/records.hpp"

namespace pointsnow {

// Position n of the parameter file is modelParamTable[n - 1].
const std::array<FieldInfo<ModelParams>, ModelParams::count> modelParamTable{{
    {&ModelParams::rainThreshold, "rainThreshold", "air temperature above which all precipitation falls as rain", "C"},
    {&ModelParams::snowThreshold, "snowThreshold", "air temperature below which all precipitation falls as snow", "C"},
    {&ModelParams::snowEmissivity, "snowEmissivity", "emissivity of snow", "-"},
    {&ModelParams::soilSpecificHeat, "soilSpecificHeat", "specific heat of the soil layer", "kJ/kg/K"},
    {&ModelParams::referenceHeight, "referenceHeight", "measurement height of wind and air temperature", "m"},
    {&ModelParams::snowRoughness, "snowRoughness", "roughness length of the snow surface", "m"},
    {&ModelParams::snowDensity, "snowDensity", "snow density", "kg/m3"},
    {&ModelParams::soilDensity, "soilDensity", "density of the soil layer", "kg/m3"},
    {&ModelParams::liquidHoldingCapacity, "liquidHoldingCapacity", "liquid water holding capacity of snow", "-"},
    {&ModelParams::saturatedConductivity, "saturatedConductivity", "saturated hydraulic conductivity of snow", "m/hr"},
    {&ModelParams::soilLayerDepth, "soilLayerDepth", "depth of the soil layer that exchanges heat with the snow", "m"},
    {&ModelParams::groundAlbedo, "groundAlbedo", "albedo of bare ground", "-"},
    {&ModelParams::visibleNewSnowAlbedo, "visibleNewSnowAlbedo", "visible albedo of new snow", "-"},
    {&ModelParams::nirNewSnowAlbedo, "nirNewSnowAlbedo", "near-infrared albedo of new snow", "-"},
    {&ModelParams::snowConductivity, "snowConductivity", "thermal conductivity of snow", "kJ/m/K/hr"},
    {&ModelParams::soilConductivity, "soilConductivity", "thermal conductivity of the soil", "kJ/m/K/hr"},
    {&ModelParams::secondFrequency, "secondFrequency", "second angular frequency of the surface heat conduction",
     "1/hr"},
    {&ModelParams::dampingDepthFactor, "dampingDepthFactor", "multiplier of the damping depth", "-"},
    {&ModelParams::unused19, "unused19", "read and not used", "-"},
    {&ModelParams::deepSoilTemperature, "deepSoilTemperature", "deep soil temperature (ground heat option 3)", "C"},
    {&ModelParams::renewalSnowDepth, "renewalSnowDepth", "water depth of new snow that renews the snow surface", "m"},
    {&ModelParams::surfaceMeltWeight, "surfaceMeltWeight", "weight of the solver's surface melt in Melt and Qm", "-"},
    {&ModelParams::canopyEmissivity, "canopyEmissivity", "emissivity of the canopy", "-"},
    {&ModelParams::leafScatteringSW, "leafScatteringSW", "leaf scattering coefficient for shortwave", "-"},
    {&ModelParams::leafScatteringLW, "leafScatteringLW", "leaf scattering coefficient for longwave", "-"},
    {&ModelParams::leafOrientation, "leafOrientation", "leaf orientation factor", "-"},
    {&ModelParams::unloadingRate, "unloadingRate", "unloading rate coefficient of canopy snow", "1/hr"},
    {&ModelParams::cloudyTransmission, "cloudyTransmission",
     "transmission factor at or below which the sky is fully cloudy", "-"},
    {&ModelParams::transmissionBand, "transmissionBand",
     "width of the transmission band over which cloudiness falls to 0", "-"},
    {&ModelParams::beamFraction, "beamFraction", "beam fraction of the clear-sky transmission", "-"},
    {&ModelParams::maxRichardson, "maxRichardson", "upper bound of the Richardson number", "-"},
    {&ModelParams::windExtinction, "windExtinction", "extinction coefficient of wind per unit effective leaf area",
     "-"},
}};

// Position n of the site file is siteVarTable[n - 1].
const std::array<FieldInfo<SiteVars>, SiteVars::count> siteVarTable{{
    {&SiteVars::driftFactor, "driftFactor", "drift factor multiplying snowfall", "-"},
    {&SiteVars::airPressure, "airPressure", "air pressure", "Pa"},
    {&SiteVars::groundHeatFlux, "groundHeatFlux", "ground heat flux into the snow", "kJ/m2/hr"},
    {&SiteVars::albedoExtinctionDepth, "albedoExtinctionDepth", "albedo extinction depth of snow", "m"},
    {&SiteVars::canopyCover, "canopyCover", "canopy cover fraction", "-"},
    {&SiteVars::canopyHeight, "canopyHeight", "canopy height", "m"},
    {&SiteVars::leafAreaIndex, "leafAreaIndex", "leaf area index (0: no canopy)", "-"},
    {&SiteVars::snowLoadCoefficient, "snowLoadCoefficient", "snow load coefficient of the maximum canopy interception",
     "kg/m2"},
    {&SiteVars::canopyType, "canopyType", "canopy type index", "-"},
}};

// Position n of a forcing record is forcingFields[n - 1].
const std::array<ForcingField, forcingRecordCount> forcingFields{{
    {&ForcingRecord::Ta, "Ta", "C"},
    {&ForcingRecord::P, "P", "m/hr"},
    {&ForcingRecord::V, "V", "m/s"},
    {&ForcingRecord::RH, "RH", "1"},
    {&ForcingRecord::diurnalRange, "diurnalRange", "C"},
    {&ForcingRecord::QsiObs, "QsiObs", "kJ/m2/hr"},
    {&ForcingRecord::QnetOb, "QnetOb", "kJ/m2/hr"},
    {&ForcingRecord::QgObs, "QgObs", "kJ/m2/hr"},
    {&ForcingRecord::QliObs, "QliObs", "kJ/m2/hr"},
}};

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

float& StepOutputItems::operator[](std::size_t n) { return this->*stepOutputMembers.at(n); }
float StepOutputItems::operator[](std::size_t n) const { return this->*stepOutputMembers.at(n); }

float& ModelParams::operator()(int n) { return this->*modelParamTable.at(static_cast<std::size_t>(n - 1)).member; }
float ModelParams::operator()(int n) const { return this->*modelParamTable.at(static_cast<std::size_t>(n - 1)).member; }
float& SiteVars::operator()(int n) { return this->*siteVarTable.at(static_cast<std::size_t>(n - 1)).member; }
float SiteVars::operator()(int n) const { return this->*siteVarTable.at(static_cast<std::size_t>(n - 1)).member; }

}  // namespace pointsnow
