#include "ensemble/text_values.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pointsnow/errors.hpp"
#include "support/quoted_text.hpp"

namespace pointsnow::ensemble {

namespace {

constexpr std::size_t readBlockBytes = 1 << 16;

}  // namespace

// The longest members or observation file read (bytes): some million members.
constexpr std::size_t longestTextFile = std::size_t{256} << 20;
// The longest line of one (bytes), as for the model's input files.
constexpr std::size_t longestLine = std::size_t{1} << 20;

std::string readWholeFile(const std::string& fileName, std::string_view role) {
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    throw InputError("cannot open the " + std::string(role) + " \"" + shownFileName(fileName) +
                     "\": " + std::strerror(errno));
  }
  std::string content;
  char block[readBlockBytes];
  std::size_t got = 0;
  std::size_t lineStart = 0;  // where the line being read begins in content
  int lineNumber = 1;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    const std::size_t before = content.size();
    content.append(block, got);
    for (std::size_t at = content.find('\n', before); at != std::string::npos; at = content.find('\n', at + 1)) {
      lineStart = at + 1;
      ++lineNumber;
    }
    if (content.size() - lineStart > longestLine) {
      // A file without line ends (/dev/zero, a binary file) fails at its first line.
      std::fclose(file);
      throw InputError(shownFileName(fileName) + ":" + std::to_string(lineNumber) + ": the line is longer than " +
                       std::to_string(longestLine) + " bytes, far beyond any line of " +
                       (role.find_first_of("aeiou") == 0 ? "an " : "a ") + std::string(role));
    }
    if (content.size() > longestTextFile) {
      // Memory stays bounded whatever the input (/dev/zero, a stream without end).
      std::fclose(file);
      throw InputError(fileName + ": the file is longer than " + std::to_string(longestTextFile) +
                       " bytes, far beyond any " + std::string(role));
    }
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) throw InputError(shownFileName(fileName) + ": cannot read the file: " + std::strerror(error));
  return content;
}

}  // namespace pointsnow::ensemble
