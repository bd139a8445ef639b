// Seeded pseudo-random numbers that are the same on every platform:
// xoshiro256** seeded through splitmix64, uniform deviates from the top 53
// bits, normal deviates by the Box-Muller transform with the deterministic
// elementary functions of portable_math.
#pragma once

#include <cstdint>

namespace pointsnow::tools {

// splitmix64: spreads one 64-bit seed over many well-mixed words.
std::uint64_t splitMix64(std::uint64_t& state);

class RandomStream {
 public:
  // A stream for one process of the generator; different `streamId`s of the
  // same seed are independent, so adding draws to one process does not shift
  // the numbers of another.
  RandomStream(std::uint64_t seed, std::uint64_t streamId);

  std::uint64_t next();
  double uniform();                         // [0, 1)
  double uniform(double low, double high);  // [low, high)
  double normal();                          // mean 0, standard deviation 1
  double exponential(double mean);          // waiting time of a Poisson process
  bool chance(double probability);          // true with the given probability

 private:
  std::uint64_t state_[4];
  bool hasSpareNormal_ = false;
  double spareNormal_ = 0.0;
};

}  // namespace pointsnow::tools
