// Server selection: the entry and variables a context picks, and the
// filling of a server URL.
#include "lib/services/jorv/api/client.h"
#include "lib/services/jorv/api/servers.h"

#include "lib/support/strings.h"

namespace jorv_service::api {

namespace {

// fmt's %v of a []string: "[a b]".
std::string listText(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + values[i];
  return out + "]";
}

// Reads each value as text without checking it, so callers compare the map's type name first. If a
// key came twice, the last entry would stay.
std::map<std::string, std::string> textMap(const Value& v) {
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : v.entries()) out[k] = e.as_string();
  return out;
}

// Walks the entries in order and returns the first match. Null means the key is absent, which
// callers keep apart from an entry holding 0 or an empty map. The pointer refers into the map's
// entries and must not outlive them.
const Value* entry(const Value& map, std::string_view key) {
  for (const auto& [k, e] : map.entries()) {
    if (k == key) return &e;
  }
  return nullptr;
}

// The operation's own index goes before the general one. Types are compared by name, so an int64
// is refused where int is expected. A map without this endpoint falls through to the general key;
// with neither, the first server is taken.
support::Expected<int64_t> serverIndex(const Context& ctx, std::string_view endpoint) {
  if (const Value* indices = ctx.Lookup(ContextOperationServerIndices)) {
    if (indices->type() != "map[string]int") {
      return support::Error::New("Invalid type " + indices->type() + " should be map[string]int");
    }
    if (const Value* index = entry(*indices, endpoint)) return index->as_int();
  }
  const Value* index = ctx.Lookup(ContextServerIndex);
  if (!index) return 0;
  if (index->type() != "int") return support::Error::New("Invalid type " + index->type() + " should be int");
  return index->as_int();
}

// Takes one map whole and merges nothing: if the operation's map sets only host and the general
// one sets scheme, scheme gets its default in URL().
support::Expected<std::map<std::string, std::string>> serverVariables(const Context& ctx, std::string_view endpoint) {
  if (const Value* all = ctx.Lookup(ContextOperationServerVariables)) {
    if (all->type() != "map[string]map[string]string") {
      return support::Error::New("ctx value of ContextOperationServerVariables has invalid type " + all->type() +
                                 " should be map[string]map[string]string");
    }
    if (const Value* vars = entry(*all, endpoint)) return textMap(*vars);
  }
  const Value* vars = ctx.Lookup(ContextServerVariables);
  if (!vars) return std::map<std::string, std::string>{};
  if (vars->type() != "map[string]string") {
    return support::Error::New("ctx value of ContextServerVariables has invalid type " + vars->type() +
                               " should be map[string]string");
  }
  return textMap(*vars);
}

}  // namespace

support::Expected<std::string> ServerConfigurations::URL(int64_t index,
                                                         const std::map<std::string, std::string>& variables) const {
  // The sign is tested before the cast, since -1 would become a huge unsigned number. Comparing in
  // 64 bits keeps 4294967297 from wrapping to 1.
  if (index < 0 || static_cast<uint64_t>(index) >= size()) {
    // Subtracting in a signed type makes an empty list report -1 as its last index.
    return support::Error::New("index " + std::to_string(index) + " out of range " +
                               std::to_string(static_cast<long long>(size()) - 1));
  }
  const ServerConfiguration& server = (*this)[static_cast<size_t>(index)];
  std::string url = server.URL;
  // Goes by the declared variables, so a given name that the server does not declare is ignored.
  for (const auto& [name, variable] : server.Variables) {
    auto given = variables.find(name);
    if (given == variables.end()) {
      url = support::ReplaceAll(url, "{" + name + "}", variable.DefaultValue);
      continue;
    }
    const auto& allowed = variable.EnumValues;
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), given->second) == allowed.end()) {
      return support::Error::New("the variable " + name + " in the server URL has invalid value " + given->second +
                                 ". Must be " + listText(allowed));
    }
    url = support::ReplaceAll(url, "{" + name + "}", given->second);
  }
  return url;
}

// The list is chosen first, and the index then counts within that list. A bad index is reported
// before bad variables.
support::Expected<std::string> Configuration::ServerURLWithContext(const Context& ctx,
                                                                   std::string_view endpoint) const {
  const ServerConfigurations* servers = &Servers;
  if (auto it = OperationServers.find(std::string(endpoint)); it != OperationServers.end()) servers = &it->second;
  auto index = serverIndex(ctx, endpoint);
  if (!index) return index.error();
  auto variables = serverVariables(ctx, endpoint);
  if (!variables) return variables.error();
  return servers->URL(*index, *variables);
}

}  // namespace jorv_service::api
