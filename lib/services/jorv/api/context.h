// The context an operation runs under: the caller's request context (its
// cancellation) and the values a caller stores under the client's keys to
// pick a server entry or fill server variables.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/services/jorv/api/value.h"
#include "lib/support/cancel.h"

namespace jorv_service::api {

// The cancellation callers pass; the client reads it only through
// IsCancelled.
using CallContext = support::CancelToken;
inline bool IsCancelled(const CallContext& call) { return call.Cancelled(); }

// The key of a value a context carries.
class contextKey {
 public:
  constexpr explicit contextKey(std::string_view name) : name_(name) {}
  std::string String() const { return "auth " + std::string(name_); }
  constexpr std::string_view name() const { return name_; }
  constexpr bool operator==(const contextKey&) const = default;

 private:
  std::string_view name_;
};

// An int: the entry of the server list.
inline constexpr contextKey ContextServerIndex{"serverIndex"};
// A map[string]int: the entry per operation key.
inline constexpr contextKey ContextOperationServerIndices{"serverOperationIndices"};
// A map[string]string: values of server variables.
inline constexpr contextKey ContextServerVariables{"serverVariables"};
// A map[string]map[string]string: server variables per operation key.
inline constexpr contextKey ContextOperationServerVariables{"serverOperationVariables"};

class Context {
 public:
  Context() = default;
  // The tools hand their call's cancellation over as it is.
  Context(CallContext call) : call_(std::move(call)) {}  // NOLINT

  // A copy that also carries `value` under `key`; it hides an earlier value
  // of the same key.
  Context WithValue(contextKey key, Value value) const;
  // The value under `key`; nullptr when there is none (a stored Nil counts
  // as none).
  const Value* Lookup(contextKey key) const;

  const CallContext& Call() const { return call_; }
  bool Cancelled() const { return IsCancelled(call_); }

 private:
  CallContext call_;
  std::shared_ptr<const std::vector<std::pair<contextKey, Value>>> values_;
};

}  // namespace jorv_service::api
