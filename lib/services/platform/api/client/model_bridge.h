// What the client takes from the data model: the error status of the
// Default kind, date-times of query parameters and the codec of records.
#pragma once

#include <string>

#include "lib/json/json.h"
#include "lib/services/platform/api/client/payload.h"
#include "lib/services/platform/api/models/models.h"

namespace platform_service::client {

using StatusPayload = models::GooglerpcStatus;
using DateTime = records::DateTime;
inline std::string FormatDateTime(const DateTime& value) { return value.String(); }

// Records of the record engine: decoded whole into a fresh record, written in
// their declared member order.
template <class T>
struct PayloadCodec {
  static support::Error Decode(const json::Value& v, T& out, size_t budget) {
    if (v.is_null()) return {};  // null leaves the record as it was
    return records::FromJSON(v, out, {.budget = budget});
  }
  static support::Error DecodeSource(json::Source& src, T& out, size_t budget) {
    if (src.Peek() == json::Kind::Null) {  // null leaves the record as it was
      src.Skip();
      return src.Finish({});
    }
    return records::FromSource(src, out, {.budget = budget});
  }
  static support::Expected<json::Value> Encode(const T& v) { return records::ToJSON(v); }
  static std::string Text(const T& v) {
    auto j = records::ToJSON(v);
    return j.ok() ? json::Write(*j) : std::string();
  }
};

}  // namespace platform_service::client
