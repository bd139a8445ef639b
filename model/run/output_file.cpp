#include "model/run/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "model/common/errors.hpp"

namespace pointsnow {

namespace {

constexpr std::size_t streamBufferBytes = 1 << 16;  // output buffered in blocks of this size

// " value" for each value: the free-format write puts a blank before every item.
char* putReal(char* at, float value) {
  *at++ = ' ';
  return formatReal(at, value);
}

char* putInteger(char* at, int value) {
  *at++ = ' ';
  return formatInteger(at, value);
}

}  // namespace

OutputFile::OutputFile(const std::string& fileName) : fileName_(fileName) {
  // Appending creates a missing file and leaves an existing one untouched.
  file_ = std::fopen(fileName_.c_str(), "ab");
  if (file_ == nullptr) fail("cannot open the output file", errno);
}

OutputFile::~OutputFile() {
  if (file_ == nullptr) return;
  if (std::fclose(file_) != 0) {
    std::cerr << "pointsnow: cannot write the output file \"" << fileName_ << "\": " << std::strerror(errno) << '\n';
  }
}

void OutputFile::writeRecord(const DriverColumns& driver, const StepOutputItems& step, float MassError) {
  if (!emptied_) {
    // The first record replaces whatever the file held.
    file_ = std::freopen(fileName_.c_str(), "wb", file_);
    if (file_ == nullptr) fail("cannot open the output file", errno);
    std::setvbuf(file_, nullptr, _IOFBF, streamBufferBytes);
    emptied_ = true;
  }

  char* at = record_;
  at = putInteger(at, driver.year);
  at = putInteger(at, driver.month);
  at = putInteger(at, driver.day);
  for (float value : {driver.hour, driver.ATF, driver.HRI, driver.Eacl, driver.Ema, driver.forcing.Ta, driver.forcing.P,
                      driver.forcing.V, driver.forcing.RH, driver.forcing.Qsi, driver.forcing.Qli,
                      driver.forcing.QnetOb, driver.forcing.cosZen}) {
    at = putReal(at, value);
  }
  *at++ = '\n';
  for (float value : step) at = putReal(at, value);
  *at++ = '\n';
  at = putReal(at, MassError);
  *at++ = '\n';

  const std::size_t length = static_cast<std::size_t>(at - record_);
  if (std::fwrite(record_, 1, length, file_) != length) fail("cannot write the output file", errno);
}

void OutputFile::close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) fail("cannot write the output file", errno);
}

void OutputFile::fail(const std::string& what, int error) {
  if (file_ != nullptr && std::ferror(file_)) {
    // The output is lost anyway; do not report the same failure again on the way out.
    std::fclose(file_);
    file_ = nullptr;
  }
  throw OutputError(what + " \"" + fileName_ + "\": " + std::strerror(error));
}

}  // namespace pointsnow
