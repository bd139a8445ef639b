// Writes every one of the 2^32 float bit patterns with formatReal and with
// std::to_chars and counts the texts that differ (none may). Takes a few
// minutes on all cores:  build-perf/bench/number_format_exhaustive
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "model/common/number_format.hpp"

int main() {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> mismatches{0};
  std::vector<std::thread> workers;
  for (unsigned worker = 0; worker < threads; ++worker) {
    workers.emplace_back([&, worker] {
      char written[pointsnow::maxNumberChars];
      char standard[64];
      // Each worker strides through its own residue class, so no pattern is shared or missed: with
      // 8 threads, worker 3 takes 3, 11, 19 and so on. The counter has 64 bits because a 32-bit
      // one would wrap before reaching the bound and the loop would not end.
      for (std::uint64_t bits = worker; bits < (std::uint64_t{1} << 32); bits += threads) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const char* end = pointsnow::formatReal(written, value);
        const char* standardEnd = std::to_chars(standard, standard + sizeof standard, value).ptr;
        const auto length = static_cast<std::size_t>(end - written);
        // Neither text is null-terminated, so lengths are compared first and memcmp reads only
        // characters that both calls wrote.
        if (length != static_cast<std::size_t>(standardEnd - standard) || std::memcmp(written, standard, length) != 0) {
          // fetch_add returns the count before this mismatch, so 20 are printed across all threads
          // while the rest are still counted.
          if (mismatches.fetch_add(1) < 20) {
            std::printf("0x%08x: \"%.*s\", std::to_chars \"%.*s\"\n", static_cast<unsigned>(bits),
                        static_cast<int>(length), written, static_cast<int>(standardEnd - standard), standard);
          }
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("%llu of 4294967296 bit patterns written differently\n",
              static_cast<unsigned long long>(mismatches.load()));
  return mismatches.load() == 0 ? 0 : 1;
}
