// The forcing file: a header with the start time, the time step, the initial
// state and the options, then one record of weather values per time step. The
// file is read by the free-format convention and stays open for the whole run;
// records are read one at a time, so a run keeps nothing of them.
#pragma once

#include <string>

#include "model/run/clock.hpp"
#include "model/run/free_format.hpp"
#include "pointsnow/records.hpp"

namespace pointsnow {

// "record <n>, item <i> (<name>): <problem>", and the same after "<file>:<line>: ".
std::string recordItemText(long long recordNumber, int item, const std::string& problem);
std::string recordItemMessage(const std::string& fileName, int line, long long recordNumber, int item,
                              const std::string& problem);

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
  int recordLine() const { return recordLine_; }      // line on which the last record read begins
  int recordNumber() const { return recordNumber_; }  // its number, skipped records counted

 private:
  FreeFormatReader reader_;
  int recordNumber_ = 0;    // records read so far, skipped ones included
  int recordLine_ = 0;      // line on which the last record read begins
  std::string recordName_;  // name of the last skipped record, for messages
};

}  // namespace pointsnow
