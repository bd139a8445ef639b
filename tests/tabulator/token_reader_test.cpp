// The token reader: tokens must come out the same however the fixed buffer
// cuts the input, and the end of the input must be seen exactly when every
// byte is consumed.
#include "tabulator/token_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tests/tabulator/temporary_file.hpp"

namespace {

using coltab::TokenReader;
using coltab::TokenStatus;
using coltab::testing::File;
using coltab::testing::fileWith;

std::vector<std::string> allTokens(TokenReader& reader) {
  std::vector<std::string> tokens;
  for (;;) {
    const auto token = reader.next();
    if (token.status != TokenStatus::token) {
      EXPECT_EQ(token.status, TokenStatus::end);
      return tokens;
    }
    tokens.emplace_back(token.text);
  }
}

TEST(TokenReader, SplitsAtEverySeparatorWhereverTheBufferEnds) {
  const std::string content = "  2005 12\t1 1\r\n-296.50708 0.004755424\v\f2.5e-06\n\n 0 -9999 last";
  const std::vector<std::string> expected = {"2005",        "12",      "1", "1",     "-296.50708",
                                             "0.004755424", "2.5e-06", "0", "-9999", "last"};
  // From one more than the longest token (11 characters) up: every token
  // crosses a refill at some offset for one of these sizes.
  for (std::size_t size = 12; size <= 24; ++size) {
    File file = fileWith(content);
    TokenReader reader(file.get(), size);
    EXPECT_EQ(allTokens(reader), expected) << "buffer of " << size;
  }
  File file = fileWith(content);
  TokenReader reader(file.get());
  EXPECT_EQ(allTokens(reader), expected);
}

TEST(TokenReader, IsAtItsEndOnlyWhenEveryByteIsConsumed) {
  {
    File file = fileWith("");
    TokenReader reader(file.get());
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.next().status, TokenStatus::end);
  }
  {
    File file = fileWith("\n");
    TokenReader reader(file.get());
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.next().status, TokenStatus::end);
    EXPECT_TRUE(reader.atEnd());
  }
  {
    // A line end after the last number: not at the end until a read skips it.
    File file = fileWith("5\n");
    TokenReader reader(file.get());
    EXPECT_EQ(reader.next().text, "5");
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.next().status, TokenStatus::end);
    EXPECT_TRUE(reader.atEnd());
  }
  for (std::size_t size : {2u, 3u, 64u}) {
    // A last number ending the input: read whole, then the input is at its end.
    File file = fileWith(" 5");
    TokenReader reader(file.get(), size);
    const auto token = reader.next();
    EXPECT_EQ(token.status, TokenStatus::token);
    EXPECT_EQ(token.text, "5");
    EXPECT_TRUE(reader.atEnd()) << "buffer of " << size;
  }
}

TEST(TokenReader, ReportsATokenNotShorterThanItsBuffer) {
  // Longer, as long followed by a separator, and as long ending the input.
  for (const char* content : {"1234567890 1\n", "  12345678 1", "  12345678"}) {
    File file = fileWith(content);
    TokenReader reader(file.get(), 8);
    const auto token = reader.next();
    EXPECT_EQ(token.status, TokenStatus::tooLong) << '"' << content << '"';
    EXPECT_EQ(token.text, "12345678");
  }
  File file = fileWith("  1234567 1");
  TokenReader reader(file.get(), 8);
  EXPECT_EQ(reader.next().text, "1234567");
  EXPECT_EQ(reader.next().text, "1");
}

TEST(TokenReader, ReportsAFailedRead) {
  pointsnow::testing::ScratchDir scratch;
  File directory(std::fopen(scratch.path().c_str(), "rb"));
  if (directory == nullptr) GTEST_SKIP() << "this system does not open a directory as a file";
  TokenReader reader(directory.get());
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.next().status, TokenStatus::readError);
  EXPECT_EQ(reader.errorCode(), EISDIR);
}

}  // namespace
