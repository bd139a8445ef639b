/*
 * Writes a whole file through writeFileAtomically and turns a nonempty failure text from it into a
 * thrown OutputError.
 */
#include "pointsnow/files.hpp"

#include "pointsnow/errors.hpp"
#include "support/atomic_file.hpp"

namespace pointsnow {

void writeFileWhole(const std::string& fileName, const std::string& content) {
  const std::string failure = writeFileAtomically(fileName, content);
  if (!failure.empty()) throw OutputError(failure);
}

}  // namespace pointsnow
