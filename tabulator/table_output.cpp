#include "tabulator/table_output.hpp"

#include <cerrno>

#include "tabulator/number_text.hpp"

namespace coltab {

namespace {

// Room for at least one number and its blank.
constexpr std::size_t minimumBufferSize = 64;

}  // namespace

TableOutput::TableOutput(std::FILE* file, std::size_t bufferSize)
    : file_(file), buffer_(bufferSize < minimumBufferSize ? minimumBufferSize : bufferSize) {}

void TableOutput::put(std::string_view text) {
  for (char c : text) put(c);
}

void TableOutput::putNumber(float value) {
  if (buffer_.size() - used_ < maxNumberText + 1) flush();
  char* const start = buffer_.data() + used_;
  char* const end = formatNumber(start, value);
  *end = ' ';
  used_ += static_cast<std::size_t>(end - start) + 1;
}

bool TableOutput::flush() {
  // After a failure the rest of the table is dropped: the run is failing anyway.
  if (errorCode_ == 0 && used_ > 0) {
    errno = 0;
    if (std::fwrite(buffer_.data(), 1, used_, file_) != used_) errorCode_ = errno != 0 ? errno : EIO;
  }
  used_ = 0;
  return errorCode_ == 0;
}

}  // namespace coltab
