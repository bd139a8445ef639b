#include "tabulator/token_reader.hpp"

#include <cerrno>
#include <cstring>

namespace coltab {

namespace {

// The separators of a C-locale text stream.
bool isSeparator(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A token needs one byte more than its length to be seen whole.
constexpr std::size_t minimumBufferSize = 2;

}  // namespace

TokenReader::TokenReader(std::FILE* file, std::size_t bufferSize)
    : file_(file), buffer_(bufferSize < minimumBufferSize ? minimumBufferSize : bufferSize) {}

bool TokenReader::refill(std::size_t keepFrom) {
  if (keepFrom > 0) {
    const std::size_t kept = filled_ - keepFrom;
    if (kept > 0) std::memmove(buffer_.data(), buffer_.data() + keepFrom, kept);
    position_ -= keepFrom;
    filled_ = kept;
  }
  if (exhausted_ || filled_ == buffer_.size()) return false;
  const std::size_t wanted = buffer_.size() - filled_;
  errno = 0;
  const std::size_t got = std::fread(buffer_.data() + filled_, 1, wanted, file_);
  filled_ += got;
  if (got < wanted) {
    // A short count means the end of the file or an error: read no further.
    exhausted_ = true;
    if (std::ferror(file_)) errorCode_ = errno != 0 ? errno : EIO;
  }
  return got > 0;
}

bool TokenReader::atEnd() {
  if (position_ < filled_) return false;
  refill(position_);
  // After a failed read the input is not at its end: the next read reports it.
  return position_ == filled_ && errorCode_ == 0;
}

Token TokenReader::next() {
  // Separators: none of them needs keeping across a refill.
  for (;;) {
    while (position_ < filled_ && isSeparator(buffer_[position_])) ++position_;
    if (position_ < filled_) break;
    if (!refill(position_)) {
      return {errorCode_ != 0 ? TokenStatus::readError : TokenStatus::end, {}};
    }
  }
  std::size_t start = position_;
  for (;;) {
    while (position_ < filled_ && !isSeparator(buffer_[position_])) ++position_;
    if (position_ < filled_) break;
    // The token reaches the end of the buffer: keep it at the front and read on.
    const bool more = refill(start);
    start = 0;
    // Telling where a token ends takes one byte more than the token.
    if (filled_ == buffer_.size() && position_ == filled_) return {TokenStatus::tooLong, {buffer_.data(), filled_}};
    if (!more) {
      if (errorCode_ != 0) return {TokenStatus::readError, {}};
      break;  // the token ends at the end of the input
    }
  }
  return {TokenStatus::token, {buffer_.data() + start, position_ - start}};
}

}  // namespace coltab
