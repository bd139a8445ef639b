// The forcing file: a header with the start time, the time step, the initial
// state and the options, then one record of weather values per time step. The
// file is read by the free-format convention and stays open for the whole run;
// records are read one at a time, so a run keeps nothing of them.
#pragma once

#include <string>

#include "model/run/clock.hpp"
#include "model/run/free_format.hpp"

namespace pointsnow {

// The two header reads.
struct ForcingHeader {
  ClockTime start;           // date and hour of the start of the first record
  float dt = 1.0f;           // time step (hr), above 0 and at most 24
  float Ub = 0.0f;           // initial energy content of snow and soil layer (kJ/m2)
  float SWE = 0.0f;          // initial snow water equivalent on the ground (m)
  float tausn = 0.0f;        // initial snow surface age (-)
  float SWEc = 0.0f;         // initial snow water equivalent in the canopy (m)
  float tsInitial = 0.0f;    // initial surface temperature (C); -9999 or less means none
  int skipCount = 0;         // records read and discarded before the first step
  int conductionMethod = 4;  // surface heat conduction method of the surface energy balance
  int groundHeatOption = 1;  // 2: ground heat flux from each record; 3: computed after each step
};

// One weather record, the forcing of one step.
struct ForcingRecord {
  float Ta = 0.0f;            // air temperature (C)
  float P = 0.0f;             // precipitation rate (m/hr)
  float V = 0.0f;             // wind speed (m/s)
  float RH = 0.0f;            // relative humidity (fraction)
  float diurnalRange = 0.0f;  // diurnal air temperature range (C)
  float QsiObs = 0.0f;        // measured incoming shortwave (kJ/m2/hr)
  float QnetOb = 0.0f;        // measured net radiation (kJ/m2/hr)
  float QgObs = 0.0f;         // measured ground heat flux (kJ/m2/hr)
  float QliObs = 0.0f;        // measured incoming longwave (kJ/m2/hr)
};

// Values of a record, in file order.
constexpr int forcingRecordCount = 9;

class ForcingFile {
 public:
  explicit ForcingFile(const std::string& fileName);

  // The two header reads. Refuses a month outside 1 to 12, a day outside 1
  // to 100000, a year outside -1000000 to 1000000, an hour outside 0 to below
  // 24, and a time step that is not above 0 and at most 24 hours.
  ForcingHeader readHeader();

  // Reads and discards one of the leading records that are skipped: 7 values,
  // 8 when the ground heat flux comes from the records. The end of the file
  // is an error here.
  void skipRecord(int groundHeatOption);

  // Reads the next record. False at the end of the file, also when the file
  // ends inside the record (that incomplete record is not used).
  bool readRecord(ForcingRecord& record);

  // Ends the run with an InputError about item `item` (1 to 9) of the last
  // record read.
  [[noreturn]] void refuseRecordItem(int item, const std::string& problem) const;

  void close() { reader_.close(); }

  const std::string& fileName() const { return reader_.fileName(); }

 private:
  FreeFormatReader reader_;
  int recordNumber_ = 0;    // records read so far, skipped ones included
  int recordLine_ = 0;      // line on which the last record read begins
  std::string recordName_;  // name of the last skipped record, for messages
};

}  // namespace pointsnow
