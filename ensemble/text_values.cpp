/*
 * Loads a whole file into memory in binary mode, block by block up to a fixed limit, and turns
 * each failure into an InputError, closing the file first if it was opened.
 */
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

std::string readWholeFile(const std::string& fileName, std::string_view role) {
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    throw InputError("cannot open the " + std::string(role) + " \"" + shownFileName(fileName) +
                     "\": " + std::strerror(errno));
  }
  std::string content;
  char block[readBlockBytes];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    content.append(block, got);
    // Tested after the append, so content can pass the limit by at most one block before the
    // refusal; a file of exactly the limit is accepted.
    if (content.size() > longestTextFile) {
      // Memory stays bounded whatever the input (/dev/zero, a stream without end).
      std::fclose(file);
      throw InputError(fileName + ": the file is longer than " + std::to_string(longestTextFile) +
                       " bytes, far beyond any " + std::string(role));
    }
  }
  // A zero from fread means either end of file or an error, and ferror tells them apart.
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(file);
  if (failed) throw InputError(shownFileName(fileName) + ": cannot read the file: " + std::strerror(error));
  return content;
}

}  // namespace pointsnow::ensemble
