// Fixed settings of the program's start-up.
#pragma once

namespace server_cmd {

inline constexpr const char* kProgramName = "tolvern-orlan-mcp-server";
inline constexpr const char* kDefaultLogfile = "/tmp/orlan-mcp-app.log";
// The platform's public web address, the default --url of the Orlan mode.
inline constexpr const char* kDefaultWebURL = "https://orlan.tolvern.com";
// Hosts for which --insecure is refused: the maker's corporate domain, then
// the platform's own domain (that of the default web address).
inline constexpr const char* kProtectedDomains[] = {"tolvern.com", "orlan.tolvern.com"};

}  // namespace server_cmd
