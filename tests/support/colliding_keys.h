// Keys that all share one std::hash<std::string> value under libstdc++ on a
// 64-bit machine, the hash every text-keyed table used before TextHash. They
// are printable ASCII without quotes or backslashes, so they go into JSON
// and YAML texts as they are. Only the standard library: the benchmarks
// take it too.
//
// That hash starts from its fixed seed and the key's length, and reads the
// key 8 bytes at a time: the state is xored with the word's mix,
// shift_mix(w * m) * m, then multiplied by m, an odd number. Every key of
// one length enters its first 16 bytes in the same state; two pieces that
// leave it the same leave the state before the next 16 bytes the same too.
// So each 16-byte position holds one of two such pieces, and k positions
// give 2^k colliding keys. (Pieces whose words' mixes differ only in the
// top bit would fit any state, but a printable word's partner is never
// printable: its fifth byte always lands in 0x80-0xff.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace test_support {

namespace colliding {

constexpr uint64_t kMul = 0xc6a4a7935bd1e995ull;

constexpr uint64_t inverse(uint64_t a) {  // of an odd number, mod 2^64 (Newton's method)
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
constexpr uint64_t kMulInverse = inverse(kMul);
static_assert(kMul * kMulInverse == 1);

constexpr uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }  // its own inverse
constexpr uint64_t mix(uint64_t w) { return shiftMix(w * kMul) * kMul; }
constexpr uint64_t unmix(uint64_t m) { return shiftMix(m * kMulInverse) * kMulInverse; }

inline constexpr char kAlphabet[] =
    " !#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";

inline bool inAlphabet(uint64_t w) {
  for (int i = 0; i < 8; ++i, w >>= 8) {
    const char c = static_cast<char>(w & 0xff);
    if (c == 0 || !std::strchr(kAlphabet, c)) return false;
  }
  return true;
}

constexpr uint64_t kSeed = 0xc70f6907;  // std::hash<std::string>'s

inline uint64_t randomWord(std::mt19937_64& rng) {
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w |= uint64_t(uint8_t(kAlphabet[rng() % (sizeof kAlphabet - 1)])) << (8 * i);
  return w;
}

// The state after the words `a` and `b` from `state`.
constexpr uint64_t step(uint64_t state, uint64_t a, uint64_t b) { return ((state ^ mix(a)) * kMul ^ mix(b)) * kMul; }

// Two pieces of the alphabet, words a, b and c, d as little-endian loads
// read them, that take `state` to one state, which is returned.
inline uint64_t piecePair(std::mt19937_64& rng, uint64_t state, char* first, char* second) {
  while (true) {
    const uint64_t a = randomWord(rng), b = randomWord(rng), c = randomWord(rng);
    if (a == c) continue;
    // After a and b the state is (state ^ mix(a)) * m ^ mix(b), then times m;
    // after c it is (state ^ mix(c)) * m, which d's mix must bring to the same.
    const uint64_t d = unmix((state ^ mix(a)) * kMul ^ mix(b) ^ (state ^ mix(c)) * kMul);
    if (!inAlphabet(d)) continue;
    std::memcpy(first, &a, 8);
    std::memcpy(first + 8, &b, 8);
    std::memcpy(second, &c, 8);
    std::memcpy(second + 8, &d, 8);
    return step(state, a, b);
  }
}

}  // namespace colliding

// `count` distinct keys that share one libstdc++ std::hash value, each of
// `positions` 16-byte pieces (at least as many as `count` needs bits; 0: just
// that many). The same `count`, `positions` and `seed` give the same keys.
inline std::vector<std::string> CollidingKeys(size_t count, size_t positions = 0, uint64_t seed = 1) {
  size_t bits = 0;
  while ((size_t{1} << bits) < count) ++bits;
  if (positions < bits) positions = bits;
  if (positions == 0) positions = 1;
  std::mt19937_64 rng(seed);
  // The two pieces of each position.
  std::vector<std::string> pieces[2];
  uint64_t state = colliding::kSeed ^ (16 * positions * colliding::kMul);
  for (size_t p = 0; p < positions; ++p) {
    char a[16], b[16];
    state = colliding::piecePair(rng, state, a, b);
    pieces[0].emplace_back(a, 16);
    pieces[1].emplace_back(b, 16);
  }
  std::vector<std::string> keys(count);
  for (size_t i = 0; i < count; ++i) {
    keys[i].reserve(16 * positions);
    // The keys share their first pieces and key i's index picks its last
    // ones: telling two keys apart takes comparing most of their length.
    for (size_t p = 0; p < positions; ++p) {
      const size_t bit = positions - 1 - p;  // the lowest last
      keys[i] += pieces[bit < bits && (i >> bit) & 1][p];
    }
  }
  return keys;
}

}  // namespace test_support
