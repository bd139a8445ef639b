/*
 * Turns a file into typed items in three layers: raw bytes fill a fixed buffer, nextLine cuts
 * lines out of it, and nextToken marks the next item's range in the current line for the number
 * and text methods to convert. A caller opens each read with startRead, takes its items in order,
 * and calls finish after the last read. Alongside this, the reader remembers the first comma found
 * between two digits, and startRead and finish use it to refuse values left over after a read.
 * Failures leave as InputError, built from the line and item counters that the scanning keeps up
 * to date.
 */
#include "model/run/free_format.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pointsnow/errors.hpp"
#include "support/atomic_file.hpp"
#include "support/number_grammar.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow {

namespace {

// Counting '\r' as a blank is what makes CR LF files work, since nextLine cuts at '\n' alone and
// leaves the '\r' at the end of line_.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isQuote(char c) { return c == '\'' || c == '"'; }
// Quotes are not listed, so one inside a bare word is an ordinary character: it's is a single
// item.
bool endsUnquoted(char c) { return isBlank(c) || c == ','; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FreeFormatReader::FreeFormatReader(const std::string& fileName, std::string_view role)
    : fileName_(shownFileName(fileName)) {
  // A FIFO without a writer reads as empty rather than holding the program
  // (and its signals) until one comes.
  const int fd = openWithoutWaiting(fileName, O_RDONLY);
  file_ = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    // Saved before ::close, which may overwrite errno; the message must give the reason the open
    // or fdopen failed.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw InputError("cannot open the " + std::string(role) + " \"" + fileName_ + "\": " + std::strerror(error));
  }
}

FreeFormatReader::~FreeFormatReader() {
  if (file_ != nullptr) std::fclose(file_);
}

// With fileEnded_ set and the buffer emptied, nextLine returns false before it would touch the
// null file_, so later reads simply meet the end of the file.
void FreeFormatReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  fileEnded_ = true;
  bufferPos_ = bufferEnd_ = 0;
  haveLine_ = false;
}

void FreeFormatReader::startRead(std::string_view readName) {
  // The rest of the line that held the previous read's last item is skipped.
  refuseShiftedValues(false);
  // Everything from here on resets state that the check above still needs: it looks at the
  // previous read's line, position and item number.
  ++readCount_;
  haveLine_ = false;
  readName_.assign(readName);
  itemNumber_ = 0;
  afterItem_ = false;
  commaSeen_ = false;
}

// Builds line_ from as many buffer fills as the line spans. Returns false only when the file ends
// before a single byte or line end is found, so an empty line still counts as a line.
bool FreeFormatReader::nextLine() {
  line_.clear();
  bool anyByte = false;
  while (true) {
    if (bufferPos_ == bufferEnd_) {
      if (fileEnded_) break;
      bufferEnd_ = std::fread(buffer_, 1, sizeof buffer_, file_);
      bufferPos_ = 0;
      if (bufferEnd_ == 0) {
        if (std::ferror(file_)) {
          // lineNumber_ still counts the last complete line, so the line being read is one
          // further.
          throw InputError(fileName_ + ":" + std::to_string(lineNumber_ + 1) +
                           ": cannot read the file: " + std::strerror(errno));
        }
        fileEnded_ = true;
        break;
      }
    }
    const char* start = buffer_ + bufferPos_;
    const std::size_t available = bufferEnd_ - bufferPos_;
    const void* newline = std::memchr(start, '\n', available);
    if (newline != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
      line_.append(start, length);
      bufferPos_ += length + 1;
      anyByte = true;
      break;
    }
    line_.append(start, available);
    bufferPos_ = bufferEnd_;
    anyByte = true;
    if (line_.size() > longestInputLine) {
      // Memory stays bounded whatever the input (/dev/zero, a binary file).
      throw InputError(fileName_ + ":" + std::to_string(lineNumber_ + 1) + ": the line is longer than " +
                       std::to_string(longestInputLine) + " bytes, far beyond any line of an input file");
    }
  }
  if (!anyByte) return false;  // a last line without a line end still counts
  ++lineNumber_;
  linePos_ = 0;
  return true;
}

// Skips the separator, then marks the item without converting it. afterItem_ and commaSeen_
// outlive a line change, so a comma at the end of one line and another at the start of the next
// enclose an empty value, just as in "1,,2". Returns false, with no item counted, if the file ends
// first.
bool FreeFormatReader::nextToken(std::string_view item, std::string_view expected, Token& token) {
  while (true) {
    if (!haveLine_) {
      if (!nextLine()) return false;
      haveLine_ = true;
    }
    // Blanks and at most one comma separate two items; a line end is a blank.
    while (linePos_ < line_.size()) {
      const char c = line_[linePos_];
      if (isBlank(c)) {
        ++linePos_;
      } else if (c == ',') {
        // Must run while linePos_ is on the comma and the item counters still describe the item
        // before it.
        if (afterItem_ && !commaSeen_) noteJoiningComma();
        if (!afterItem_ || commaSeen_) {
          // The missing value is counted as an item first, because refuse takes its number and
          // line from these members.
          lastItem_.assign(item);
          ++itemNumber_;
          itemLine_ = lineNumber_;
          refuse(item, std::string(expected) + ", found an empty value before a comma");
        }
        commaSeen_ = true;
        ++linePos_;
      } else {
        break;
      }
    }
    if (linePos_ < line_.size()) break;
    haveLine_ = false;  // the read continues on the next line
  }

  ++itemNumber_;
  lastItem_.assign(item);
  itemLine_ = lineNumber_;
  token.begin = linePos_;
  token.quoted = isQuote(line_[linePos_]);
  if (token.quoted) {
    // A quoted text ends at the matching quote that is not doubled.
    const char quote = line_[linePos_];
    std::size_t pos = linePos_ + 1;
    while (true) {
      // A quoted text cannot continue on the next line: the end of line_ ends the search.
      if (pos >= line_.size()) refuse(item, std::string(expected) + ", found a quoted text without its closing quote");
      if (line_[pos] == quote) {
        if (pos + 1 < line_.size() && line_[pos + 1] == quote) {
          pos += 2;
          continue;
        }
        break;
      }
      ++pos;
    }
    token.end = pos + 1;
    if (token.end < line_.size() && !endsUnquoted(line_[token.end])) {
      refuse(item,
             std::string(expected) +
                 ", found a quoted text followed by more text (a blank or a comma must follow the closing quote)");
    }
  } else {
    std::size_t pos = linePos_;
    while (pos < line_.size() && !endsUnquoted(line_[pos])) ++pos;
    token.end = pos;
  }
  // Left on the separator, not past it: joiningCommaAt expects to find the comma at linePos_
  // itself.
  linePos_ = token.end;
  afterItem_ = true;
  commaSeen_ = false;
  return true;
}

// A quoted number is refused even if its digits are valid. The caller's value changes only on
// success, so it keeps its content at the end of the file.
bool FreeFormatReader::tryReal(std::string_view item, float& value) {
  constexpr std::string_view expected = "expected a real number";
  Token token;
  if (!nextToken(item, expected, token)) return false;
  const char* first = line_.data() + token.begin;
  const char* last = line_.data() + token.end;
  if (token.quoted) refuseConversion(item, expected, token);
  float converted = 0.0f;
  const std::string problem = convertReal(std::string_view(first, static_cast<std::size_t>(last - first)), converted);
  if (!problem.empty()) refuseConversion(item, problem, token);
  value = converted;
  return true;
}

bool FreeFormatReader::tryInteger(std::string_view item, int& value) {
  constexpr std::string_view expected = "expected an integer";
  Token token;
  if (!nextToken(item, expected, token)) return false;
  const char* first = line_.data() + token.begin;
  const char* last = line_.data() + token.end;
  if (token.quoted) refuseConversion(item, expected, token);
  int converted = 0;
  const std::string problem =
      convertInteger(std::string_view(first, static_cast<std::size_t>(last - first)), converted);
  if (!problem.empty()) refuseConversion(item, problem, token);
  value = converted;
  return true;
}

float FreeFormatReader::real(std::string_view item) {
  float value = 0.0f;
  if (!tryReal(item, value)) refuseEndOfFile(item, "a real number");
  return value;
}

int FreeFormatReader::integer(std::string_view item) {
  int value = 0;
  if (!tryInteger(item, value)) refuseEndOfFile(item, "an integer");
  return value;
}

std::string FreeFormatReader::text(std::string_view item) {
  Token token;
  if (!nextToken(item, "expected a text", token)) refuseEndOfFile(item, "a text");
  if (!token.quoted) return line_.substr(token.begin, token.end - token.begin);
  // Inside the quotes a doubled quote stands for one.
  const char quote = line_[token.begin];
  std::string value;
  // The range leaves out both outer quotes. For 'a''b', begin is 0 and end is 6: a is copied, then
  // one quote while its twin is skipped, then b, giving a'b.
  for (std::size_t pos = token.begin + 1; pos + 1 < token.end; ++pos) {
    value.push_back(line_[pos]);
    if (line_[pos] == quote) ++pos;
  }
  return value;
}

// Widens from the comma to the nearest separators on both sides: in "450,5" linePos_ is 3, begin
// becomes 0 and end 5. When it returns false, comma is left unchanged.
bool FreeFormatReader::joiningCommaAt(JoiningComma& comma) const {
  if (linePos_ == 0 || linePos_ + 1 >= line_.size() || line_[linePos_] != ',') return false;
  if (!isDigit(line_[linePos_ - 1]) || !isDigit(line_[linePos_ + 1])) return false;
  // The comma follows the last item taken directly (a digit is no separator).
  std::size_t begin = linePos_;
  while (begin > 0 && !endsUnquoted(line_[begin - 1])) --begin;
  std::size_t end = linePos_ + 1;
  while (end < line_.size() && !endsUnquoted(line_[end])) ++end;
  comma = {true, lineNumber_, readCount_, itemNumber_, lastItem_, line_.substr(begin, end - begin)};
  return true;
}

void FreeFormatReader::noteJoiningComma() {
  // Kept for the whole file, since startRead does not clear it; later commas do not replace it.
  if (!joiningComma_.seen) joiningCommaAt(joiningComma_);
}

void FreeFormatReader::finish() { refuseShiftedValues(true); }

// A comma alone is no error; it is refused only together with a leftover value. If a read of two
// items meets "450,5 3", it takes 450 and 5, and the 3 still waiting on the line exposes the
// shift.
void FreeFormatReader::refuseShiftedValues(bool laterLines) {
  // "0,5" as the read's last item: the read took the 0.
  if (JoiningComma last; haveLine_ && joiningCommaAt(last)) {
    refuseJoiningComma(last, "the read ends at " + last.text.substr(0, last.text.find(',')) + ", its last item, and " +
                                 last.text.substr(last.text.find(',') + 1) + " is left over");
  }
  if (!joiningComma_.seen) return;
  const auto startsANumber = [this](std::size_t pos) {
    while (pos < line_.size() && isBlank(line_[pos])) ++pos;
    // Steps over one comma at most, the same separator nextToken would accept between items.
    if (pos < line_.size() && line_[pos] == ',') ++pos;
    while (pos < line_.size() && isBlank(line_[pos])) ++pos;
    if (pos >= line_.size()) return false;
    const char c = line_[pos];
    const char next = pos + 1 < line_.size() ? line_[pos + 1] : ' ';
    return isDigit(c) || ((c == '+' || c == '-' || c == '.') && (isDigit(next) || next == '.'));
  };
  if (haveLine_ && startsANumber(linePos_)) {
    refuseJoiningComma(joiningComma_, "a value is left over on line " + std::to_string(lineNumber_) +
                                          " after the read's last item: the later values are shifted by one");
  }
  // Between reads the check stops here, because the following lines belong to the next read.
  if (!laterLines || (fileEnded_ && bufferPos_ == bufferEnd_)) return;
  // The next line that is not blank, at the end of the file's reads.
  bool leftOver = false;
  try {
    while (nextLine()) {
      if (line_.find_first_not_of(" \t\r\v\f") == std::string::npos) continue;
      leftOver = startsANumber(0);
      break;
    }
  } catch (const InputError&) {
    // What follows the reads is not read (a line beyond any input line, say).
  }
  // The line looked at belongs to no read, and it has been consumed, so finish has to come after
  // the last startRead.
  haveLine_ = false;
  if (leftOver) {
    refuseJoiningComma(joiningComma_, "a value is left over on line " + std::to_string(lineNumber_) +
                                          " after the last item of the file: the later values are shifted by one");
  }
}

void FreeFormatReader::refuseJoiningComma(const JoiningComma& joining, const std::string& leftOver) const {
  std::string decimal = joining.text;
  const std::size_t comma = decimal.find(',');
  const std::string before = decimal.substr(0, comma);
  const std::string after = decimal.substr(comma + 1);
  // The text holds exactly one comma, as joiningCommaAt stops at the next one, so this turns
  // "450,5" into the suggested 450.5.
  decimal[comma] = '.';
  throw InputError(fileName_ + ":" + std::to_string(joining.line) + ": item " + std::to_string(joining.itemNumber) +
                   " (" + joining.item + "): " + quotedText(joining.text) + " is read as two values, " + before +
                   " and " + after + " (a comma separates values), and " + leftOver + "; write a decimal point (" +
                   decimal + "), or a blank after the comma for two values");
}

void FreeFormatReader::refuseItem(std::string_view problem) const { refuse(lastItem_, problem); }

void FreeFormatReader::refuse(std::string_view item, std::string_view problem) const {
  std::string note;
  // Comparing read numbers limits the hint to a comma in the current read; one in an earlier read
  // cannot have shifted this item.
  if (joiningComma_.seen && joiningComma_.read == readCount_) {
    // A decimal comma earlier in the read may be why this value is wrong.
    note = " (the comma of " + quotedText(joiningComma_.text) + " on line " + std::to_string(joiningComma_.line) +
           " separates two values and shifts the later ones: write a decimal point for a decimal)";
  }
  throw InputError(fileName_ + ":" + std::to_string(itemLine_) + ": item " + std::to_string(itemNumber_) + " (" +
                   std::string(item) + "): " + std::string(problem) + note);
}

void FreeFormatReader::refuseEndOfFile(std::string_view item, std::string_view expected) const {
  std::string where = lineNumber_ > 0 ? fileName_ + ":" + std::to_string(lineNumber_) : fileName_;
  // nextToken returned before counting the missing item, hence the + 1.
  throw InputError(where + ": end of file before item " + std::to_string(itemNumber_ + 1) + " (" + std::string(item) +
                   ") of " + readName_ + ": expected " + std::string(expected));
}

void FreeFormatReader::refuseConversion(std::string_view item, std::string_view expected, const Token& token) const {
  // The token is only a pair of positions in line_, so this must run before another nextToken call
  // can replace the line.
  refuse(item, std::string(expected) + ", " +
                   foundText(std::string_view(line_).substr(token.begin, token.end - token.begin)));
}

}  // namespace pointsnow
