// Fuzz target: the free-format reader of the model's input files, driven by
// a read pattern that the input chooses over a text that the input holds.
//
// Input layout:
//   byte 0      bits 0-3: number of pattern steps minus 1; bit 7: pad the
//               text so that it starts just before the end of the reader's
//               first block of 64 KiB, (65536 - 128 + byte 1) bytes in: the
//               padding is a first line that one read takes an item from
//               before the pattern starts
//   next bytes  the pattern, one byte per step (see Step)
//   rest        the file's text
// The pattern repeats until the file ends, the reader refuses an item, or the
// step budget is spent.
//
// Expected outcomes: values, the end of the file, an InputError naming the
// file. Checked: every real is finite and its output text (the free-format
// write) reads back to the identical float; every integer likewise.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/fuzz_targets.hpp"
#include "model/common/number_format.hpp"
#include "model/run/free_format.hpp"
#include "pointsnow/errors.hpp"

namespace pointsnow::fuzz {

namespace {

constexpr std::uint8_t padFlag = 0x80;
constexpr std::size_t readerBlockBytes = 65536;  // the reader's block size (bytes)
constexpr std::size_t padWindow = 128;           // the text starts within this many bytes of the block end
constexpr std::size_t minimumStepBudget = 64;    // steps allowed besides one per input byte

enum class Step { startRead, tryReal, tryInteger, real, integer, text, close, startAgain };

Step stepOf(std::uint8_t byte) { return static_cast<Step>(byte % 8); }

void checkRealRoundTrip(float value) {
  check(std::isfinite(value), "the reader returned a real that is not finite");
  std::string text;
  appendReal(text, value);
  check(text.size() <= static_cast<std::size_t>(maxNumberChars), "a real's text is longer than maxNumberChars", text);
  float back = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
  check(error == std::errc() && end == text.data() + text.size(), "a real's text does not read back", text);
  check(std::memcmp(&back, &value, sizeof value) == 0, "a real's text reads back to another float", text);
}

void checkIntegerRoundTrip(int value) {
  std::string text;
  appendInteger(text, value);
  int back = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
  check(error == std::errc() && end == text.data() + text.size() && back == value,
        "an integer's text does not read back", text);
}

// Runs the pattern over the file; returns when the file ends or an item is refused.
void readByPattern(FreeFormatReader& reader, std::string_view pattern, std::size_t budget) {
  std::size_t taken = 0;
  while (taken < budget) {
    for (const char byte : pattern) {
      if (++taken > budget) return;
      switch (stepOf(static_cast<std::uint8_t>(byte))) {
        case Step::startRead:
        case Step::startAgain:
          reader.startRead("a read");
          break;
        case Step::tryReal: {
          float value = 0.0f;
          if (!reader.tryReal("a real", value)) return;
          checkRealRoundTrip(value);
          break;
        }
        case Step::tryInteger: {
          int value = 0;
          if (!reader.tryInteger("an integer", value)) return;
          checkIntegerRoundTrip(value);
          break;
        }
        case Step::real:
          checkRealRoundTrip(reader.real("a real"));
          break;
        case Step::integer:
          checkIntegerRoundTrip(reader.integer("an integer"));
          break;
        case Step::text: {
          const std::string value = reader.text("a text");
          (void)value;
          break;
        }
        case Step::close:
          reader.close();
          break;
      }
      check(reader.itemLine() >= 0, "the line of the last item is negative");
    }
  }
}

}  // namespace

int fuzzFreeFormat(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t first = data[0];
  std::size_t at = 1;
  std::string padding;
  if ((first & padFlag) != 0) {
    if (size < 2) return 0;
    const std::uint8_t where = data[at++];
    // One line, "0" and blanks: read past as a whole line, it costs no scan.
    padding.assign(readerBlockBytes - padWindow + where, ' ');
    padding.front() = '0';
    padding.back() = '\n';
  }
  const std::size_t steps = 1 + (first & 0x0fu);
  if (size < at + steps) return 0;
  const std::string_view pattern(reinterpret_cast<const char*>(data + at), steps);
  at += steps;
  const std::string_view text(reinterpret_cast<const char*>(data + at), size - at);

  const std::filesystem::path file = scratchDirectory() / "free_format.txt";
  writeWholeFile(file, padding + std::string(text));
  try {
    FreeFormatReader reader(file.string(), "fuzzed file");
    if (!padding.empty()) {
      reader.startRead("the padding");
      reader.integer("the padding");
    }
    readByPattern(reader, pattern, minimumStepBudget + 4 * size);
  } catch (const InputError& error) {
    const std::string_view message = error.what();
    check(message.substr(0, file.string().size()) == file.string(), "an input error does not name the file", message);
  }
  return 0;
}

}  // namespace pointsnow::fuzz

#ifdef POINTSNOW_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return pointsnow::fuzz::fuzzFreeFormat(data, size);
}
#endif
