#include "model/run/forcing_file.hpp"

#include <array>
#include <string_view>

#include "model/common/value_domains.hpp"
#include "model/run/run_setup.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

// Values of a skipped record: up to QnetOb, or up to QgObs when the ground
// heat flux comes from the records.
constexpr int skippedRecordCount = 7;
constexpr int groundHeatFromRecords = 2;

}  // namespace

ForcingFile::ForcingFile(const std::string& fileName) : reader_(fileName, "forcing file") {}

ForcingHeader ForcingFile::readHeader() {
  ForcingHeader header;
  reader_.startRead("the first header read (start time, time step, initial state)");
  // The start time must be one the clock can count from in 4-byte integers:
  // an hour of the day (a larger one is never carried into days: subtracting
  // 24 stops changing it), and a day and year far from the integer limits. A
  // start day past the end of its month is carried into the months after it.
  header.start.month = reader_.integer("month");
  if (const auto problem = monthProblem(header.start.month)) reader_.refuseItem(*problem);
  header.start.day = reader_.integer("day");
  if (const auto problem = dayProblem(header.start.day)) reader_.refuseItem(*problem);
  header.start.year = reader_.integer("year");
  if (const auto problem = yearProblem(header.start.year)) reader_.refuseItem(*problem);
  header.start.hour = reader_.real("hour");
  if (const auto problem = hourProblem(header.start.hour)) reader_.refuseItem(*problem);
  header.dt = reader_.real("dt");
  if (const auto problem = timeStepProblem(header.dt)) reader_.refuseItem(*problem);
  for (const HeaderField& field : headerFields) {
    header.*field.member = reader_.real(field.name);
    if (const auto problem = impossibleValueProblem(field.domain, header.*field.member, field.unit)) {
      reader_.refuseItem(*problem);
    }
  }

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

std::string recordItemText(long long recordNumber, int item, const std::string& problem) {
  return "record " + std::to_string(recordNumber) + ", item " + std::to_string(item) + " (" +
         std::string(forcingFields.at(static_cast<std::size_t>(item - 1)).name) + "): " + problem;
}

std::string recordItemMessage(const std::string& fileName, int line, long long recordNumber, int item,
                              const std::string& problem) {
  return fileName + ":" + std::to_string(line) + ": " + recordItemText(recordNumber, item, problem);
}

void ForcingFile::refuseRecordItem(int item, const std::string& problem) const {
  throw InputError(recordItemMessage(reader_.fileName(), recordLine_, recordNumber_, item, problem));
}

}  // namespace pointsnow
