// URL escaping and parsing with the results of Go's net/url.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/support/error.h"

namespace support {

// url.QueryEscape: letters, digits and -_.~ kept, blank as '+', rest %XX.
std::string QueryEscape(std::string_view s);
// url.PathEscape: one path segment; also keeps $&+:=@.
std::string PathEscape(std::string_view s);
// url.Values.Encode: keys in byte order, the values of a key in order, each
// piece "key=value" with both query-escaped, joined by "&".
std::string EncodeQueryValues(const std::map<std::string, std::vector<std::string>>& values);
// url.QueryUnescape / PathUnescape.
Expected<std::string> QueryUnescape(std::string_view s);
Expected<std::string> PathUnescape(std::string_view s);

// A parsed URL in the manner of url.Parse for the absolute and
// scheme-less forms this program meets.
struct URL {
  std::string scheme;    // lower-cased
  std::string user;      // user name (decoded)
  std::optional<std::string> password;
  bool has_user = false;
  std::string host;      // host[:port], brackets kept for IPv6
  std::string path;      // decoded path
  std::string raw_path;  // original escaped path when it differs from the default encoding
  std::string raw_query;
  std::string fragment;
  bool force_query = false;
  std::string opaque;

  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;
  std::string EscapedPath() const;
  // url.URL.String().
  std::string String() const;
  // String() with the password shown as "***".
  std::string Redacted() const;
};
// url.Parse. Errors read like Go's: `parse "x": first path segment in URL cannot contain colon`.
Expected<URL> ParseURL(std::string_view raw);

// url.ParseQuery as URL.Query() uses it: pieces split at "&", key and value
// query-unescaped; a piece that does not unescape, or holds ";", is dropped.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view query);

}  // namespace support
