// Reading of the model's input files by the free-format convention.
//
// A file is read as a sequence of reads. Every read starts at the beginning of
// a new line and takes its items one after the other; items are separated by
// blanks, tabs, one comma or line ends, so a read continues over as many lines
// as it needs (blank lines included). Whatever remains on the line of a read's
// last item is skipped. Numbers accept a leading '+' and D exponents
// ("1.5D-3"); text is a bare word, ended by the first blank or comma (a slash
// is an ordinary character), or quoted with apostrophes or quotation marks, a
// doubled quote inside standing for one. CR LF line ends and a last line
// without a line end are read like any other line.
//
// A comma between two digits ("0.8,2.4", "7,10.00") separates two values like
// any other comma: stored decks are written so. Written for a decimal comma
// ("450,5" for 450.5) it shifts every later value of the read by one, and
// the shift shows at the end of the read: a value is left over after its last
// item, on that item's line or on the next line at the end of the file (or
// the comma itself follows the last item). A file holding such a comma with
// a value left over is refused, naming the comma:
//   param.dat:7: item 7 (snowDensity): "450,5" is read as two values, 450 and 5 (a comma separates values), ...
//
// Every failure is an InputError whose message names the file, the line, the
// item and what was expected:
//   forcing.dat:1234: item 6 (QsiObs): expected a real number, found "n/a"
// The end of the file before an item is its own case: the try* forms report
// it by returning false, the others make it an InputError that names the
// missing item.
//
// Lines are read into one reused buffer and numbers are converted in place,
// so memory stays constant however long the file; a line longer than
// longestInputLine is refused naming it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace pointsnow {

// The longest line an input file may hold (bytes): far above any real line,
// low enough that memory stays bounded whatever the input.
constexpr std::size_t longestInputLine = std::size_t{1} << 20;

class FreeFormatReader {
 public:
  // Opens `fileName` for reading. `role` says what the file is in the message
  // when it cannot be opened ("parameter file").
  FreeFormatReader(const std::string& fileName, std::string_view role);
  ~FreeFormatReader();
  FreeFormatReader(const FreeFormatReader&) = delete;
  FreeFormatReader& operator=(const FreeFormatReader&) = delete;

  // Starts a new read on the line after the one that held the last item read
  // (on the first line of the file for the first read). `readName` names the
  // read in the message for an end of file ("the first header read").
  void startRead(std::string_view readName);

  // Next item of the current read; `item` names it in messages. False when the
  // file ends before the item begins.
  bool tryReal(std::string_view item, float& value);
  bool tryInteger(std::string_view item, int& value);

  // Next item of the current read; the end of the file is an InputError.
  float real(std::string_view item);
  int integer(std::string_view item);
  std::string text(std::string_view item);

  // Ends the run with an InputError "<file>:<line>: item n (<item>): <problem>"
  // about the last item read.
  [[noreturn]] void refuseItem(std::string_view problem) const;

  // Ends the reading of the file's reads: refuses a comma between two digits
  // that shifted the values (see above). The next startRead checks as much.
  void finish();

  // Closes the file; reads after it meet the end of the file.
  void close();

  // The file's name as messages show it (see shownFileName).
  const std::string& fileName() const { return fileName_; }
  int itemLine() const { return itemLine_; }  // line of the last item read, counted from 1

 private:
  struct Token {
    std::size_t begin = 0;  // position in line_
    std::size_t end = 0;
    bool quoted = false;
  };

  bool nextLine();
  bool nextToken(std::string_view item, std::string_view expected, Token& token);
  [[noreturn]] void refuse(std::string_view item, std::string_view problem) const;
  [[noreturn]] void refuseEndOfFile(std::string_view item, std::string_view expected) const;
  [[noreturn]] void refuseConversion(std::string_view item, std::string_view expected, const Token& token) const;
  // The first comma of the file written between two digits.
  struct JoiningComma {
    bool seen = false;
    int line = 0;
    int read = 0;        // the read it is in, counted from 1
    int itemNumber = 0;  // of the item before it, in its read
    std::string item;    // its name
    std::string text;    // the digits around it, "450,5"
  };
  bool joiningCommaAt(JoiningComma& comma) const;  // a comma at linePos_ between two digits
  void noteJoiningComma();
  void refuseShiftedValues(bool laterLines);  // after the last item of a read
  [[noreturn]] void refuseJoiningComma(const JoiningComma& joining, const std::string& leftOver) const;

  std::string fileName_;  // as messages show it
  std::FILE* file_ = nullptr;
  char buffer_[65536];         // raw bytes read from the file, not yet split into lines
  std::size_t bufferPos_ = 0;  // next unread byte of buffer_
  std::size_t bufferEnd_ = 0;  // end of the valid bytes of buffer_
  bool fileEnded_ = false;     // the file has no bytes left beyond buffer_
  std::string line_;           // the current line, without its line end
  std::size_t linePos_ = 0;    // next unread character of line_
  bool haveLine_ = false;      // line_ holds a line of the current read
  int lineNumber_ = 0;         // number of line_ in the file
  std::string readName_;       // name of the current read
  int itemNumber_ = 0;         // items of the current read taken so far
  std::string lastItem_;       // name of the last item taken
  int itemLine_ = 0;           // line of the last item taken
  bool afterItem_ = false;     // an item of the current read precedes the separator being scanned
  bool commaSeen_ = false;     // the separator being scanned holds a comma
  JoiningComma joiningComma_;  // the first comma of the file between two digits
  int readCount_ = 0;          // reads started
};

}  // namespace pointsnow
