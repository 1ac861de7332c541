/*
 * Hashes text for lookup tables by running libsodium's short hash over its bytes and returning the
 * eight-byte result as a size_t, under a key that the first call makes and later calls share.
 */
#include "lib/support/text_map.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace support {

namespace {

using Key = std::array<unsigned char, crypto_shorthash_KEYBYTES>;

Key randomKey() {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure.
  if (sodium_init() < 0) {
    std::fputs("fatal: the cryptography library did not start; no random key for the hash tables\n", stderr);
    std::abort();
  }
  Key key;
  randombytes_buf(key.data(), key.size());
  return key;
}

}  // namespace

size_t TextHash::operator()(std::string_view text) const noexcept {
  static const Key key = randomKey();
  static_assert(crypto_shorthash_BYTES == sizeof(uint64_t));
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
  uint64_t h;
  std::memcpy(&h, out, sizeof h);
  return static_cast<size_t>(h);
}

}  // namespace support
