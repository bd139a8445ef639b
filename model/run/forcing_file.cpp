#include "model/run/forcing_file.hpp"

#include <array>
#include <string_view>

#include "model/common/number_format.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

constexpr float maxTimeStep = 24.0f;  // longest time step the 24-hour histories allow (hr)
// The start time must be one the clock can count from in 4-byte integers: an
// hour of the day (a larger one is never carried into days: subtracting 24
// stops changing it), and a day and year far from the integer limits. A start
// day past the end of its month is carried into the months after it.
constexpr float hoursPerDay = 24.0f;  // (hr)
constexpr int maxStartDay = 100000;
constexpr int maxYear = 1000000;

// Values of a skipped record: up to QnetOb, or up to QgObs when the ground
// heat flux comes from the records.
constexpr int skippedRecordCount = 7;
constexpr int groundHeatFromRecords = 2;

}  // namespace

ForcingFile::ForcingFile(const std::string& fileName) : reader_(fileName, "forcing file") {}

ForcingHeader ForcingFile::readHeader() {
  ForcingHeader header;
  reader_.startRead("the first header read (start time, time step, initial state)");
  header.start.month = reader_.integer("month");
  if (header.start.month < 1 || header.start.month > 12) {
    reader_.refuseItem("the month " + std::to_string(header.start.month) + " is not a month of the year (1 to 12)");
  }
  header.start.day = reader_.integer("day");
  if (header.start.day < 1 || header.start.day > maxStartDay) {
    reader_.refuseItem("the day " + std::to_string(header.start.day) + " is not supported: it must lie in 1 to " +
                       std::to_string(maxStartDay));
  }
  header.start.year = reader_.integer("year");
  if (header.start.year < -maxYear || header.start.year > maxYear) {
    reader_.refuseItem("the year " + std::to_string(header.start.year) + " is not supported: it must lie in " +
                       std::to_string(-maxYear) + " to " + std::to_string(maxYear));
  }
  header.start.hour = reader_.real("hour");
  if (!(header.start.hour >= 0.0f && header.start.hour < hoursPerDay)) {
    reader_.refuseItem("the hour " + realText(header.start.hour) + " is not an hour of the day (0 to below 24)");
  }
  header.dt = reader_.real("dt");
  if (!(header.dt > 0.0f && header.dt <= maxTimeStep)) {
    reader_.refuseItem("the time step " + realText(header.dt) +
                       " hours is not supported: it must be above 0 and at most 24 hours");
  }
  header.Ub = reader_.real("Ub");
  header.SWE = reader_.real("SWE");
  header.tausn = reader_.real("tausn");
  header.SWEc = reader_.real("SWEc");
  header.tsInitial = reader_.real("tsInitial");

  reader_.startRead("the second header read (skip count, conduction method, ground heat option)");
  header.skipCount = reader_.integer("skipCount");
  header.conductionMethod = reader_.integer("conductionMethod");
  header.groundHeatOption = reader_.integer("groundHeatOption");
  return header;
}

void ForcingFile::skipRecord(int groundHeatOption) {
  ++recordNumber_;
  recordName_ = "skipped record " + std::to_string(recordNumber_);
  reader_.startRead(recordName_);
  const int count = groundHeatOption == groundHeatFromRecords ? skippedRecordCount + 1 : skippedRecordCount;
  for (int n = 0; n < count; ++n) {
    reader_.real(forcingFields[static_cast<std::size_t>(n)].name);
    if (n == 0) recordLine_ = reader_.itemLine();
  }
}

bool ForcingFile::readRecord(ForcingRecord& record) {
  ++recordNumber_;
  reader_.startRead("a record");
  ForcingRecord next;
  for (std::size_t n = 0; n < forcingFields.size(); ++n) {
    if (!reader_.tryReal(forcingFields[n].name, next.*forcingFields[n].member)) return false;
    if (n == 0) recordLine_ = reader_.itemLine();
  }
  record = next;
  return true;
}

std::string recordItemMessage(const std::string& fileName, int line, long long recordNumber, int item,
                              const std::string& problem) {
  return fileName + ":" + std::to_string(line) + ": record " + std::to_string(recordNumber) + ", item " +
         std::to_string(item) + " (" + std::string(forcingFields.at(static_cast<std::size_t>(item - 1)).name) +
         "): " + problem;
}

void ForcingFile::refuseRecordItem(int item, const std::string& problem) const {
  throw InputError(recordItemMessage(reader_.fileName(), recordLine_, recordNumber_, item, problem));
}

}  // namespace pointsnow
