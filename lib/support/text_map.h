// Hashed maps and sets keyed by text that comes from outside (messages,
// API replies, documents, arguments). Their hash is keyed at random once per
// process, so that no input can pick keys that all land in one bucket.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace support {

// SipHash-2-4 under a key drawn from the system's random source at first
// use. Transparent: std::string, std::string_view and const char* all look
// up without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept;
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// Keys that point into text kept elsewhere, which must outlive the map.
template <typename V>
using TextViewMap = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;

}  // namespace support

#if defined(__GLIBCXX__)
// The hash costs more than a key's first bytes compared: the tables keep each
// key's hash, so that growing and walking a bucket do not compute it again.
template <>
struct std::__is_fast_hash<support::TextHash> : std::false_type {};
#endif
