// Anonymous temporary files for the tabulator's stream-level tests: the token
// reader and the table writer work on C streams, so the tests hand them real
// files (removed when closed) instead of the program's named files.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace coltab::testing {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file holding `content`, positioned at its start.
inline File fileWith(const std::string& content) {
  File file(std::tmpfile());
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  std::fwrite(content.data(), 1, content.size(), file.get());
  std::rewind(file.get());
  return file;
}

// Everything the file holds, read from its start.
inline std::string contentOf(std::FILE* file) {
  std::rewind(file);
  std::string content;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) content.append(block, got);
  return content;
}

}  // namespace coltab::testing
