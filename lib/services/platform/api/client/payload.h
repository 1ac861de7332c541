// Payload types of the response kinds and how each is decoded from a body,
// encoded as a request body and shown in a response text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/services/platform/api/client/runtime.h"
#include "lib/support/error.h"

namespace platform_service::client {

// A payload of any JSON value, held as decoded: numbers with their digits,
// object members in ascending order of their names (as a Go map is written).
using FreeValue = json::Value;

// Object members sorted by name at every depth.
json::Value SortedMembers(json::Value value);

// Per payload type: Decode (JSON value into the payload), Encode (payload to
// the JSON value of a body) and Text (JSON text inside a response text).
// Records (the data model's and a group's own) get theirs in model_bridge.h.
template <class T>
struct PayloadCodec;

template <>
struct PayloadCodec<json::Value> {
  static support::Error Decode(const json::Value& v, json::Value& out, size_t) {
    out = SortedMembers(v);
    return {};
  }
  static support::Expected<json::Value> Encode(const json::Value& v) { return v; }
  static std::string Text(const json::Value& v) { return json::Write(v, {.escape_html = true, .sort_keys = true}); }
};

template <>
struct PayloadCodec<std::string> {
  static support::Error Decode(const json::Value& v, std::string& out, size_t) {
    if (v.is_null()) return {};
    if (!v.is_string()) return json::UnmarshalTypeError(v.go_decode_kind(), "string");
    out = v.as_string();
    return {};
  }
  static support::Expected<json::Value> Encode(const std::string& v) { return json::Value(v); }
  static std::string Text(const std::string& v) { return json::QuoteString(v, true); }
};

// Hands decoded values and raw text to a payload.
template <class T>
class PayloadTarget : public DecodeTarget {
 public:
  explicit PayloadTarget(T* out) : out_(out) {}
  support::Error SetJSON(const json::Value& value) override { return PayloadCodec<T>::Decode(value, *out_, budget); }
  support::Error SetSource(json::Source& src) override {
    if constexpr (requires { PayloadCodec<T>::DecodeSource(src, *out_, budget); }) {
      return PayloadCodec<T>::DecodeSource(src, *out_, budget);
    } else {
      return DecodeTarget::SetSource(src);
    }
  }
  support::Error SetText(std::string_view text) override {
    if constexpr (std::is_same_v<T, std::string>) {
      *out_ = std::string(text);
      return {};
    } else {
      return support::Error::New("the text consumer cannot decode into a record payload");
    }
  }

 private:
  T* out_;
};

}  // namespace platform_service::client
