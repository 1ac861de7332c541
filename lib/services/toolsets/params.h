// Readers of tool-call arguments with the messages every tool shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/mcp/mcp.h"
#include "lib/support/error.h"

namespace toolsets {

// T is std::string, bool or double. An absent argument and the zero value
// ("", false, 0) count alike. Failures:
//   "missing required parameter: %s"
//   "parameter %s is not of type %T"          (name, expected kind)
template <class T>
support::Expected<T> RequiredParam(const mcp::CallToolRequest& request, const std::string& name);

// No value for an absent or zero argument. Failure:
//   "parameter %s (%T) is not of type %T"     (name, kind given, kind expected)
template <class T>
support::Expected<std::optional<T>> OptionalParam(const mcp::CallToolRequest& request, const std::string& name);

extern template support::Expected<std::string> RequiredParam<std::string>(const mcp::CallToolRequest&, const std::string&);
extern template support::Expected<bool> RequiredParam<bool>(const mcp::CallToolRequest&, const std::string&);
extern template support::Expected<double> RequiredParam<double>(const mcp::CallToolRequest&, const std::string&);
extern template support::Expected<std::optional<std::string>> OptionalParam<std::string>(const mcp::CallToolRequest&,
                                                                                          const std::string&);
extern template support::Expected<std::optional<bool>> OptionalParam<bool>(const mcp::CallToolRequest&,
                                                                            const std::string&);
extern template support::Expected<std::optional<double>> OptionalParam<double>(const mcp::CallToolRequest&,
                                                                                const std::string&);

// A required text in one of the standard UUID forms (hyphenated, braced,
// "urn:uuid:" prefixed, 32 hex digits), returned as given; otherwise
// "invalid %s format".
support::Expected<std::string> RequiredUuidParam(const mcp::CallToolRequest& request, const std::string& name);

// An optional number truncated toward zero. What the truncation gives is
// what counts: no value when absent or when it gives 0, so 0.5, -0.5 and
// 1e-9 count as 0 does (runs_list's and logs_list's limit).
support::Expected<std::optional<double>> OptionalTruncatedParam(const mcp::CallToolRequest& request,
                                                                const std::string& name);

// OptionalTruncatedParam into int32; outside the int32 range it gives
// -2147483648.
support::Expected<std::optional<int32_t>> OptionalInt32Param(const mcp::CallToolRequest& request,
                                                             const std::string& name);

// The other order, for tools that read the value first and truncate
// what it gives (endpoint_list's pageNo and pageLength): OptionalParam for
// numbers, so only an absent argument and 0 (-0 included) give no value;
// any other number is truncated toward zero into int32, so 0.5, -0.5 and
// 1e-9 give 0. Outside the int32 range it gives -2147483648.
support::Expected<std::optional<int32_t>> OptionalValueInt32Param(const mcp::CallToolRequest& request,
                                                                  const std::string& name);

// True when `text` is a UUID in one of the forms RequiredUuidParam takes.
bool IsUuidText(const std::string& text);

// Truncates toward zero into int32; NaN and out-of-range values give
// INT32_MIN.
int32_t TruncateToInt32(double value);
// The same into int64: NaN and out-of-range values give INT64_MIN.
int64_t TruncateToInt64(double value);

}  // namespace toolsets
