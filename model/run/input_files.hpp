// The small input files read once at start-up: the control file, which names
// the other files, the parameter file, the site file and the
// transmission-factor file. All are read by the free-format convention.
#pragma once

#include <string>

#include "model/common/records.hpp"

namespace pointsnow {

// The five file names of the control file and the radiation option.
struct ControlFile {
  std::string forcingFile;
  std::string outputFile;
  std::string paramFile;
  std::string siteFile;
  std::string transmissionFile;
  int radiationOption = 0;  // 0, 1, 2, or 3 and above
};

// One read of the five names (bare words or quoted texts; trailing blanks
// are not part of a name), then a read of the radiation option on the next line.
ControlFile readControlFile(const std::string& fileName);

// One read of `count` parameters into elements 1 to count of mp.
void readParamFile(ModelParams& mp, const std::string& fileName, int count = ModelParams::count);

// One read of `count` site values into elements 1 to count of sv, then, from
// the next line, one read of slope, aspect and latitude.
void readSiteFile(SiteVars& sv, const std::string& fileName, int count, SiteGeometry& geometry);

// One read of tfA and tfC, then reads of month and range pairs until the end
// of the file; a month not listed keeps 0, a month listed twice its later
// value. A month outside 1 to 12 is refused.
void readTransmissionFile(TransmissionCoefficients& tf, const std::string& fileName);

// Refuses, naming the value, the parameters and site values the model cannot
// work with: a value outside its domain (the tables of records.hpp), a slope of 90 degrees or more, a leaf area index
// without a canopy height, a canopy whose displacement height reaches its height or whose roughness length is not above
// 0, a rain threshold not above the snow threshold, a snow density or a soil heat capacity not above 0.
void checkSupportedInputs(const ModelParams& mp, const std::string& paramFile, const SiteVars& sv,
                          const SiteGeometry& geometry, const std::string& siteFile);

// Refuses, naming the value, a transmission coefficient or monthly diurnal
// range outside its domain.
void checkTransmissionValues(const TransmissionCoefficients& tf, const std::string& fileName);

// Refuses, naming the value, a parameter the options in use cannot work with:
// a soil conductivity not above 0 in the conduction methods that divide by
// it (all but 1), a second frequency not above 0 in method 4 (any value but
// 1, 2, 3), and in ground heat flux option 3 a deep soil temperature outside
// the Earth's.
void checkMethodValues(const ModelParams& mp, const std::string& paramFile, int conductionMethod, int groundHeatOption);

}  // namespace pointsnow
