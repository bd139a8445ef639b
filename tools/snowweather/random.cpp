/*
 * Turns a seed and a stream number into a repeatable sequence of 64-bit words and shapes these
 * into deviates. All randomness comes from next(), so the order of calls on a stream decides every
 * later value.
 */
#include "tools/snowweather/random.hpp"

#include <cmath>

#include "tools/common/portable_math.hpp"

namespace pointsnow::tools {

namespace {

// k must be 1 to 63, as shifting by 64 is undefined.
std::uint64_t rotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

std::uint64_t splitMix64(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

RandomStream::RandomStream(std::uint64_t seed, std::uint64_t streamId) {
  std::uint64_t mix = seed;
  const std::uint64_t streamKey = splitMix64(mix) ^ (streamId * 0xd1b54a32d192ed03ULL);
  std::uint64_t state = streamKey;
  for (auto& word : state_) word = splitMix64(state);
}

std::uint64_t RandomStream::next() {
  const std::uint64_t result = rotateLeft(state_[1] * 5, 7) * 9;
  // Saved now because state_[1] changes below.
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotateLeft(state_[3], 45);
  return result;
}

// Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is 1 - 2^-53.
double RandomStream::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double RandomStream::uniform(double low, double high) { return low + (high - low) * uniform(); }

// Two uniforms give two normals; the second is kept, so the next call draws nothing.
double RandomStream::normal() {
  if (hasSpareNormal_) {
    hasSpareNormal_ = false;
    return spareNormal_;
  }
  // u1 in (0, 1] keeps the logarithm finite.
  const double u1 = 1.0 - uniform();
  const double u2 = uniform();
  const double radius = std::sqrt(-2.0 * portable::log(u1));
  const double angle = 2.0 * portable::pi * u2;
  spareNormal_ = radius * portable::sin(angle);
  hasSpareNormal_ = true;
  return radius * portable::cos(angle);
}

double RandomStream::exponential(double mean) { return -mean * portable::log(1.0 - uniform()); }

// A draw is consumed even for probability 0.
bool RandomStream::chance(double probability) { return uniform() < probability; }

}  // namespace pointsnow::tools
