#include "model/common/records.hpp"

namespace pointsnow {

RecentTemps recentTemps;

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

float& ModelParams::operator()(int n) { return this->*modelParamTable.at(static_cast<std::size_t>(n - 1)).member; }
float ModelParams::operator()(int n) const { return this->*modelParamTable.at(static_cast<std::size_t>(n - 1)).member; }
float& SiteVars::operator()(int n) { return this->*siteVarTable.at(static_cast<std::size_t>(n - 1)).member; }
float SiteVars::operator()(int n) const { return this->*siteVarTable.at(static_cast<std::size_t>(n - 1)).member; }

}  // namespace pointsnow
