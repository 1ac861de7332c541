// Server lists: the base URLs an operation may be sent to, with variables
// a caller may fill.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/support/error.h"

namespace jorv_service::api {

struct ServerVariable {
  std::string Description;
  std::string DefaultValue;
  // Empty: any value is allowed.
  std::vector<std::string> EnumValues;
};

struct ServerConfiguration {
  // May hold {name} placeholders of its variables.
  std::string URL;
  std::string Description;
  std::map<std::string, ServerVariable> Variables;
};

class ServerConfigurations : public std::vector<ServerConfiguration> {
 public:
  using std::vector<ServerConfiguration>::vector;

  // The URL of entry `index` with its placeholders filled from `variables`
  // (a variable without a value takes its default):
  //   "index %v out of range %v",
  //   "the variable %s in the server URL has invalid value %v. Must be %v".
  support::Expected<std::string> URL(int64_t index, const std::map<std::string, std::string>& variables = {}) const;
};

}  // namespace jorv_service::api
