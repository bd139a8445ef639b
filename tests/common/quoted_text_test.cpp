// Input text quoted in messages: printable ASCII as it is, every other byte
// as \xNN, cut after 40 bytes; file names whole when they look like paths.
#include "support/quoted_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pointsnow {
namespace {

TEST(QuotedText, EscapesEveryByteThatIsNotPrintableAscii) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"n/a", "n/a"},
      {"", ""},
      {" ~", " ~"},                                  // 0x20 and 0x7e are printable
      {std::string("a\0b", 3), "a\\x00b"},           // a NUL inside a token
      {"\t\r\n\x1b[2J", "\\x09\\x0d\\x0a\\x1b[2J"},  // control bytes, a terminal escape sequence
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},           // DEL and the bytes above ASCII
      {"4\xc3\xa9!", "4\\xc3\\xa9!"},                // UTF-8 is bytes above ASCII too
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, escapedText(c.text)) << c.shown;
    EXPECT_EQ(std::string("\"") + c.shown + "\"", quotedText(c.text));
  }
}

TEST(QuotedText, CutsAfterFortyBytesOfTheInput) {
  const std::string forty(40, 'x');
  EXPECT_EQ(forty, escapedText(forty));
  EXPECT_EQ(forty + "...", escapedText(forty + "y"));
  EXPECT_EQ(forty + "...", escapedText(forty + std::string(100000, 'y')));
  // Forty bytes of binary: each shown in four characters, then the cut.
  const std::string binary(41, '\x01');
  std::string shown;
  for (int n = 0; n < 40; ++n) shown += "\\x01";
  EXPECT_EQ(shown + "...", escapedText(binary));
}

TEST(QuotedText, FileNamesAreWholeWhenTheyLookLikePaths) {
  const std::string path = "/home/someone/snow/sites/forest-2006/forcing_hourly_2005_2006.dat";
  EXPECT_EQ(path, shownFileName(path));
  EXPECT_EQ(std::string(255, 'p'), shownFileName(std::string(255, 'p')));
  // A name read from a binary control file, or one too long to be a name.
  EXPECT_EQ("\\x89PNG\\x0d\\x0a", shownFileName("\x89PNG\r\n"));
  EXPECT_EQ(std::string(40, 'p') + "...", shownFileName(std::string(256, 'p')));
}

TEST(QuotedText, AMessageOnItsWayToTheTerminalIsMadePrintableWhole) {
  EXPECT_EQ("site.dat:1: item 2", printableMessage("site.dat:1: item 2"));
  const std::string longName(300, '\x80');
  std::string shown;
  for (int n = 0; n < 300; ++n) shown += "\\x80";
  EXPECT_EQ("cannot open \"" + shown + "\"", printableMessage("cannot open \"" + longName + "\""));
}

}  // namespace
}  // namespace pointsnow
