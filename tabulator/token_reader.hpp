// Reads a text file as a stream of blank-separated tokens through one fixed
// buffer, so that memory stays constant however long the file is.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

namespace coltab {

enum class TokenStatus {
  token,     // a token was read
  end,       // only separators remained before the end of the input
  tooLong,   // the token is not shorter than the buffer; text holds its start
  readError  // the input could not be read; see errorCode()
};

struct Token {
  TokenStatus status = TokenStatus::end;
  std::string_view text;  // valid until the next call of the reader
};

class TokenReader {
 public:
  // Reads from `file`, which stays owned by the caller.
  explicit TokenReader(std::FILE* file, std::size_t bufferSize = defaultBufferSize);

  // True when every byte of the input has been consumed (an empty file is at
  // its end from the start). Reading separators does not happen here: after a
  // token followed by a line end the input is not yet at its end.
  bool atEnd();

  // Skips separators (blank, tab, line end, carriage return, vertical tab,
  // form feed) and reads the next token.
  Token next();

  // The errno value of a failed read, 0 while none failed.
  int errorCode() const { return errorCode_; }

  static constexpr std::size_t defaultBufferSize = std::size_t{1} << 20;

 private:
  // Moves the unread bytes from `keepFrom` to the front and reads more behind
  // them. Returns false when nothing more could be read.
  bool refill(std::size_t keepFrom);

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t position_ = 0;  // next unread byte
  std::size_t filled_ = 0;    // bytes of buffer_ holding input
  bool exhausted_ = false;    // the file reported its end or an error
  int errorCode_ = 0;
};

}  // namespace coltab
