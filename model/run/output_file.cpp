#include "model/run/output_file.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "pointsnow/errors.hpp"

namespace pointsnow {

namespace {

constexpr std::size_t streamBufferBytes = 1 << 16;  // output buffered in blocks of this size
constexpr int linesPerRecord = 3;                   // the driver's, the step routine's, the mass balance

// After a failed write the file can end inside a record (the disk filled in
// the middle of a block): cut it back to its last whole record, so that what
// the run leaves is whole records only. Other kinds of file are left alone.
void dropPartialRecord(const std::string& fileName) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) return;
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) return;
  std::uintmax_t size = 0;          // bytes read (bytes)
  std::uintmax_t wholeRecords = 0;  // bytes up to the end of the last whole record (bytes)
  int lineOfRecord = 0;
  char block[streamBufferBytes];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    for (std::size_t i = 0; i < got; ++i) {
      if (block[i] == '\n' && ++lineOfRecord == linesPerRecord) {
        lineOfRecord = 0;
        wholeRecords = size + i + 1;
      }
    }
    size += got;
  }
  std::fclose(file);
  if (wholeRecords < size) std::filesystem::resize_file(fileName, wholeRecords, error);
}

}  // namespace

// " value" for each value: the free-format write puts a blank before every item.
inline char* OutputFile::putReal(char* at, float value, ColumnText& column) {
  *at++ = ' ';
  const auto bits = std::bit_cast<std::uint32_t>(value);
  if (bits == column.bits) {
    std::memcpy(at, column.text, sizeof column.text);
    return at + column.length;
  }
  char* end = formatReal(at, value);
  column.bits = bits;
  column.length = static_cast<std::uint8_t>(end - at);
  std::memcpy(column.text, at, sizeof column.text);
  return end;
}

template <std::size_t... I>
inline char* OutputFile::putReals(char* at, const float* values, ColumnText* columns, std::index_sequence<I...>) {
  ((at = putReal(at, values[I], columns[I])), ...);
  return at;
}

inline char* OutputFile::putInteger(char* at, int value, ColumnText& column) {
  *at++ = ' ';
  const auto bits = static_cast<std::uint32_t>(value);
  if (bits == column.bits) {
    std::memcpy(at, column.text, sizeof column.text);
    return at + column.length;
  }
  char* end = formatInteger(at, value);
  column.bits = bits;
  column.length = static_cast<std::uint8_t>(end - at);
  std::memcpy(column.text, at, sizeof column.text);
  return end;
}

OutputFile::OutputFile(const std::string& fileName) : fileName_(fileName) {
  // Appending creates a missing file and leaves an existing one untouched.
  file_ = std::fopen(fileName_.c_str(), "ab");
  if (file_ == nullptr) fail("cannot open the output file", errno);
}

OutputFile::~OutputFile() {
  if (file_ == nullptr) return;
  if (std::fclose(file_) != 0) {
    const int error = errno;
    if (emptied_) dropPartialRecord(fileName_);
    std::cerr << "pointsnow: cannot write the output file \"" << fileName_ << "\": " << std::strerror(error) << '\n';
  }
}

void OutputFile::writeRecord(const OutputRecord& record) {
  if (!emptied_) {
    // The first record replaces whatever the file held.
    file_ = std::freopen(fileName_.c_str(), "wb", file_);
    if (file_ == nullptr) fail("cannot open the output file", errno);
    std::setvbuf(file_, nullptr, _IOFBF, streamBufferBytes);
    emptied_ = true;
  }

  // Every column is written by code of its own (the list is unrolled), so that
  // whether its value repeats is foreseen column by column.
  constexpr std::size_t driverReals = driverColumnCount - 3;
  const float* reals = record.reals.data();
  char* at = record_;
  at = putInteger(at, record.year, columns_[0]);
  at = putInteger(at, record.month, columns_[1]);
  at = putInteger(at, record.day, columns_[2]);
  at = putReals(at, reals, &columns_[3], std::make_index_sequence<driverReals>());
  *at++ = '\n';
  at = putReals(at, reals + driverReals, &columns_[driverColumnCount], std::make_index_sequence<stepOutputCount>());
  *at++ = '\n';
  at = putReal(at, reals[driverReals + stepOutputCount], columns_[recordColumnCount - 1]);
  *at++ = '\n';

  const std::size_t length = static_cast<std::size_t>(at - record_);
  if (std::fwrite(record_, 1, length, file_) != length) fail("cannot write the output file", errno);
}

void OutputFile::close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    const int error = errno;
    if (emptied_) dropPartialRecord(fileName_);
    fail("cannot write the output file", error);
  }
}

void OutputFile::fail(const std::string& what, int error) {
  if (file_ != nullptr && std::ferror(file_)) {
    // The output is lost anyway; do not report the same failure again on the way out.
    std::fclose(file_);
    file_ = nullptr;
    if (emptied_) dropPartialRecord(fileName_);
  }
  throw OutputError(what + " \"" + fileName_ + "\": " + std::strerror(error));
}

}  // namespace pointsnow
