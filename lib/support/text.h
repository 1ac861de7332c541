// Text helpers with the exact forms of Go's standard library (quoting,
// durations, Unicode case folding, URL escaping), used wherever output is
// fixed byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/support/error.h"

namespace support {

// --- UTF-8 -------------------------------------------------------------
// Decodes one rune at s[i]; returns the rune (0xFFFD for an invalid byte) and
// sets *len to the bytes consumed (1 for an invalid byte).
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);
// Invalid bytes replaced by U+FFFD, one replacement per bad byte.
std::string ToValidUTF8(std::string_view s);

// --- Go strings package ---------------------------------------------------
std::string ToLower(std::string_view s);  // strings.ToLower (Unicode simple folding)
std::string ToUpper(std::string_view s);  // strings.ToUpper
std::string TrimSpace(std::string_view s);  // strings.TrimSpace (Unicode white space)
bool EqualFold(std::string_view a, std::string_view b);  // strings.EqualFold
char32_t SimpleLower(char32_t r);
char32_t SimpleUpper(char32_t r);
bool IsSpace(char32_t r);  // unicode.IsSpace
bool IsPrint(char32_t r);  // strconv.IsPrint (approximation for non-ASCII ranges)
std::vector<std::string> Split(std::string_view s, std::string_view sep);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// strings.ReplaceAll.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// --- path/filepath -----------------------------------------------------------
// filepath.Clean: redundant separators and "." and ".." elements resolved;
// "." for an empty path.
std::string CleanPath(std::string_view path);
// filepath.Base: the last element, trailing slashes dropped; "." for an
// empty path, "/" for one of slashes only.
std::string PathBase(std::string_view path);

// --- net/textproto -----------------------------------------------------------
// textproto.CanonicalMIMEHeaderKey: "content-type" -> "Content-Type"; a key
// holding a blank or a byte outside the header token set is kept as it is.
std::string CanonicalHeaderKey(std::string_view key);

// --- strconv ---------------------------------------------------------------
// strconv.Quote / fmt %q of a string.
std::string Quote(std::string_view s);
// %q of a rune ('x').
std::string QuoteRune(char32_t r);
// strconv.FormatFloat(v, 'g', -1, bits) as fmt's %v prints a float64.
std::string FormatFloatG(double v, int bits = 64);
// strconv.FormatFloat(v, 'g', -1, bits): the fewest digits that read back to
// the same value of that width, exponent form ("1.234567e+06", "1e-05") when
// the decimal exponent is below -4 or at least 6.
std::string FormatFloatShortest(double v, int bits = 64);
// strconv.ParseFloat(s, 64) with Go's accepted forms; error on failure.
std::optional<double> ParseFloat(std::string_view s);

// --- time.Duration -----------------------------------------------------------
using Duration = std::chrono::nanoseconds;
// time.ParseDuration: "1h2m3.5s", "-5s", "90ms", "0". Errors read like Go's:
// `time: invalid duration "abc"`, `time: missing unit in duration "90"`.
Expected<Duration> ParseDuration(std::string_view s);
// time.Duration.String: "1m30s", "1.5s", "0s", "2h0m0s", "500ms".
std::string FormatDuration(Duration d);

// --- time.Time ---------------------------------------------------------------
// A point in time and the offset from UTC it is shown in (Go's time.Time in
// a fixed zone). Seconds and nanoseconds since the Unix epoch, in UTC.
struct Time {
  std::chrono::sys_seconds utc{};
  int32_t nanos = 0;  // 0..999999999
  std::chrono::seconds offset{0};

  bool operator==(const Time&) const = default;
};
// Go's zero time, 0001-01-01T00:00:00Z.
Time ZeroTime();
// t.Format(time.RFC3339Nano): "2024-05-01T10:00:00.5Z", "2024-05-01T12:00:00+02:00";
// the fraction's trailing zeros dropped, "Z" for a zero offset.
std::string FormatRFC3339Nano(const Time& t);

// --- net/url -----------------------------------------------------------------
// url.QueryEscape: letters, digits and -_.~ kept, blank as '+', rest %XX.
std::string QueryEscape(std::string_view s);
// url.PathEscape: one path segment; also keeps $&+:=@.
std::string PathEscape(std::string_view s);
// url.Values.Encode: keys in byte order, the values of a key in order, each
// piece "key=value" with both query-escaped, joined by "&".
std::string EncodeQueryValues(const std::map<std::string, std::vector<std::string>>& values);
// url.ParseQuery as URL.Query() uses it: pieces split at "&", key and value
// query-unescaped; a piece that does not unescape, or holds ";", is dropped.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view query);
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

// Every "scheme://user:password@" inside free text with the password
// replaced by "***"; used so that no log line or message shows a password.
std::string RedactURLPasswords(std::string_view text);

}  // namespace support
