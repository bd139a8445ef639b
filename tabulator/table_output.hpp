// Writes the table through one fixed buffer and remembers the first write
// error, so that a full disk is reported instead of a truncated table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

namespace coltab {

class TableOutput {
 public:
  // Writes to `file`, which stays owned by the caller; `file` should be
  // unbuffered, since this class does the buffering.
  explicit TableOutput(std::FILE* file, std::size_t bufferSize = defaultBufferSize);

  void put(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }
  void put(std::string_view text);
  // The number as a text stream writes it, followed by one blank.
  void putNumber(float value);

  // Hands the buffered text to the file. Returns false once any write failed.
  bool flush();
  bool failed() const { return errorCode_ != 0; }
  // The errno value of the first failed write, 0 while none failed.
  int errorCode() const { return errorCode_; }

  static constexpr std::size_t defaultBufferSize = std::size_t{1} << 20;

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  int errorCode_ = 0;
};

}  // namespace coltab
