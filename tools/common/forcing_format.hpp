// The pointsnow forcing file as the tools write it: a header (start date and
// hour, time step, initial state, options) and one record of 9 values per
// hour; and the transmission-factor file built from the same record.
#pragma once

#include <string>
#include <vector>

#include "tools/common/calendar.hpp"
#include "tools/common/command_line.hpp"

namespace pointsnow::tools {

struct ForcingHeader {
  CalendarHour start;          // clock time at the start of the first record
  double dt = 1.0;             // time step, hr
  double Ub = 0.0;             // initial energy content of snow and soil layer, kJ/m2
  double SWE = 0.0;            // initial snow water equivalent on the ground, m
  double tausn = 0.0;          // initial snow surface age, dimensionless
  double SWEc = 0.0;           // initial snow water equivalent in the canopy, m
  double tsInitial = -9999.0;  // initial snow surface temperature, degrees C; -9999 for none
  int skipCount = 0;           // records the model reads and discards before its first step
  int conductionOption = 4;    // surface heat conduction option, 1 to 4
  int groundHeatOption = 1;    // 1: site file's ground heat flux, 2: each record's QgObs, 3: computed
};

struct ForcingRecord {
  double Ta = 0.0;            // air temperature, degrees C
  double P = 0.0;             // precipitation rate, m/hr of water
  double V = 0.0;             // wind speed, m/s
  double RH = 0.0;            // relative humidity, fraction
  double diurnalRange = 0.0;  // max - min of the air temperature of the record's calendar day, degrees C
  double QsiObs = 0.0;        // measured incoming shortwave, kJ/m2/hr
  double QnetOb = 0.0;        // net radiation, kJ/m2/hr
  double QgObs = 0.0;         // ground heat flux into the snow, kJ/m2/hr
  double QliObs = 0.0;        // measured incoming longwave, kJ/m2/hr
};

// The two header lines, each ending with a line end.
std::string formatForcingHeader(const ForcingHeader& header);
// One record line: 9 values separated by blanks, ending with a line end.
void appendForcingRecord(std::string& out, const ForcingRecord& record);

// Options that set the header's initial state and model options, shared by
// the tools that write forcing files, and their application to a header.
std::vector<OptionSpec> forcingHeaderOptions();
void applyForcingHeaderOptions(const ParsedCommandLine& commandLine, ForcingHeader& header);

// For every record, max - min of the temperatures of all records of the same
// calendar day (`times` and `temperatures` run in parallel).
std::vector<double> dailyTemperatureRanges(const std::vector<CalendarHour>& times,
                                           const std::vector<double>& temperatures);

// Options of the tools that can also write a transmission-factor file: its
// name and its coefficients. `rangesSource` names whose diurnal temperature
// ranges the file averages ("record's", "series'").
std::vector<OptionSpec> transmissionFileOptions(const std::string& rangesSource);

struct TransmissionCoefficients {
  double tfA;  // largest atmospheric transmission, dimensionless
  double tfC;  // exponent of the diurnal temperature range
};
// The coefficients given with --transmission-coefficients, or the defaults.
TransmissionCoefficients transmissionCoefficients(const ParsedCommandLine& commandLine);

// Transmission-factor file: `tfA` and `tfC` on the first line, then one line
// "month meanRange" for every month the record reaches, the mean over that
// month's days of their diurnal temperature ranges (degrees C).
std::string formatTransmissionFile(double tfA, double tfC, const std::vector<CalendarHour>& times,
                                   const std::vector<double>& dailyRanges);

}  // namespace pointsnow::tools
