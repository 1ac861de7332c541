// URL escaping and parsing in the manner of Go's net/url.
#include "lib/support/url.h"

#include <algorithm>
#include <cstring>

#include "lib/support/quote.h"
#include "lib/support/redact.h"
#include "lib/support/strings.h"

namespace support {

namespace {
const char kHexUpper[] = "0123456789ABCDEF";
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

template <class Keep>
std::string escapeWith(std::string_view s, Keep keep, bool spacePlus) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spacePlus) {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 0xF];
    }
  }
  return out;
}

Expected<std::string> unescape(std::string_view s, bool plusSpace) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || HexDigit(s[i + 1]) < 0 || HexDigit(s[i + 2]) < 0) {
        std::string bad(s.substr(i, std::min<size_t>(3, s.size() - i)));
        return Error::New("invalid URL escape " + Quote(bad));
      }
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else if (c == '+' && plusSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string QueryEscape(std::string_view s) {
  return escapeWith(s, unreserved, true);
}

std::string PathEscape(std::string_view s) {
  return escapeWith(
      s,
      [](unsigned char c) {
        return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
      },
      false);
}

std::string EncodeQueryValues(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

Expected<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }
Expected<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }

namespace {

// Go's shouldEscape for the path of a URL (encodePath mode): of the
// reserved characters only "?" is escaped, and so are the sub-delimiters
// !'()*.
bool keepInPath(unsigned char c) {
  if (unreserved(c)) return true;
  switch (c) {
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// The fragment keeps "?" and the sub-delimiters !()* as well.
bool keepInFragment(unsigned char c) {
  return keepInPath(c) || c == '?' || c == '!' || c == '(' || c == ')' || c == '*';
}

std::string escapePath(std::string_view p) { return escapeWith(p, keepInPath, false); }

// Go's validEncoded for a path as written: only bytes that may stand in an
// escaped path. A blank, a quote or a brace written raw is not one, and
// such a path is written anew from its decoded form.
bool validEncodedPath(std::string_view p) {
  return std::all_of(p.begin(), p.end(), [](unsigned char c) {
    return keepInPath(c) || c == '%' || (c != 0 && std::strchr("!'()*[]", c) != nullptr);
  });
}

bool keepInUserinfo(unsigned char c) {
  if (unreserved(c)) return true;
  switch (c) {
    case '$': case '&': case '+': case ',': case ';': case '=': case '!': case '(': case ')':
    case '*': case '\'':
      return true;
    default:
      return false;
  }
}

Error parseError(std::string_view raw, const std::string& msg) {
  return Error::New("parse " + Quote(DisplayURL(raw)) + ": " + msg);
}

}  // namespace

std::string URL::Hostname() const {
  std::string h = host;
  if (!h.empty() && h[0] == '[') {
    size_t e = h.find(']');
    return e == std::string::npos ? h.substr(1) : h.substr(1, e - 1);
  }
  size_t c = h.rfind(':');
  if (c != std::string::npos) return h.substr(0, c);
  return h;
}

std::string URL::Port() const {
  size_t start = 0;
  if (!host.empty() && host[0] == '[') {
    size_t e = host.find(']');
    if (e == std::string::npos) return "";
    start = e + 1;
  }
  size_t c = host.find(':', start);
  if (c == std::string::npos) return "";
  return host.substr(c + 1);
}

std::string URL::EscapedPath() const {
  if (!raw_path.empty() && validEncodedPath(raw_path)) {
    auto dec = PathUnescape(raw_path);
    if (dec.ok() && dec.value() == path) return raw_path;
  }
  if (path == "*") return "*";
  return escapePath(path);
}

static std::string urlString(const URL& u, bool redact) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.host.empty() || u.has_user) {
      if (!u.host.empty() || !u.path.empty() || u.has_user) out += "//";
      if (u.has_user) {
        out += escapeWith(u.user, keepInUserinfo, false);
        if (u.password) out += ":" + (redact ? std::string("***") : escapeWith(*u.password, keepInUserinfo, false));
        out += "@";
      }
      out += u.host;
    }
    std::string p = u.EscapedPath();
    if (!p.empty() && p[0] != '/' && !u.host.empty()) out += "/";
    if (out.empty()) {
      size_t colon = p.find(':');
      size_t slash = p.find('/');
      if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) out += "./";
    }
    out += p;
  }
  if (u.force_query || !u.raw_query.empty()) out += "?" + u.raw_query;
  if (!u.fragment.empty()) out += "#" + escapeWith(u.fragment, keepInFragment, false);
  return out;
}

std::string URL::String() const { return urlString(*this, false); }
std::string URL::Redacted() const {
  if (!password) return String();
  return urlString(*this, true);
}

Expected<URL> ParseURL(std::string_view raw) {
  URL u;
  std::string_view rest = raw;
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    auto frag = PathUnescape(rest.substr(hash + 1));
    if (!frag.ok()) return parseError(raw, frag.error().Text());
    u.fragment = frag.value();
    rest = rest.substr(0, hash);
  }
  for (unsigned char c : rest) {
    if (c < 0x20 || c == 0x7F) return parseError(raw, "net/url: invalid control character in URL");
  }
  // Scheme.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return parseError(raw, "missing protocol scheme");
      u.scheme = ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (HasSuffix(rest, "?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest = rest.substr(0, rest.size() - 1);
  } else {
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
      u.raw_query = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
  }
  if (!HasPrefix(rest, "/")) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return parseError(raw, "first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !HasPrefix(rest, "///")) && HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    std::string_view after;
    size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      after = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    rest = after;
    size_t at = authority.rfind('@');
    std::string_view hostPart = authority;
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      hostPart = authority.substr(at + 1);
      u.has_user = true;
      size_t colon = userinfo.find(':');
      auto user = PathUnescape(colon == std::string_view::npos ? userinfo : userinfo.substr(0, colon));
      if (!user.ok()) return parseError(raw, "net/url: invalid userinfo");
      u.user = user.value();
      if (colon != std::string_view::npos) {
        auto pw = PathUnescape(userinfo.substr(colon + 1));
        if (!pw.ok()) return parseError(raw, "net/url: invalid userinfo");
        u.password = pw.value();
      }
    }
    // Host: validate the port and decode escapes in reg-names.
    std::string_view hp = hostPart;
    size_t portStart = std::string_view::npos;
    if (HasPrefix(hp, "[")) {
      size_t close = hp.find(']');
      if (close == std::string_view::npos) return parseError(raw, "missing ']' in host");
      if (close + 1 < hp.size()) {
        if (hp[close + 1] != ':') return parseError(raw, "invalid port " + Quote(hp.substr(close + 1)) + " after host");
        portStart = close + 1;
      }
    } else {
      size_t colon = hp.rfind(':');
      if (colon != std::string_view::npos) portStart = colon;
    }
    if (portStart != std::string_view::npos) {
      std::string_view port = hp.substr(portStart);
      for (size_t i = 1; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9') {
          return parseError(raw, "invalid port " + Quote(port) + " after host");
        }
      }
    }
    // Go refuses bytes that cannot stand in a host name.
    for (unsigned char c : hostPart) {
      if (c >= 0x80 || unreserved(c) || c == '%') continue;
      if (std::strchr("$&'()*+,;=:[]<>\"", c) != nullptr && c != 0) continue;
      return parseError(raw, "invalid character " + Quote(std::string(1, static_cast<char>(c))) +
                                 " in host name");
    }
    auto host = PathUnescape(hostPart);
    if (!host.ok()) return parseError(raw, host.error().Text());
    u.host = host.value();
  }
  auto path = PathUnescape(rest);
  if (!path.ok()) return parseError(raw, path.error().Text());
  u.path = path.value();
  if (escapePath(u.path) != rest) u.raw_path = std::string(rest);
  return u;
}

std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view query) {
  std::map<std::string, std::vector<std::string>> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!key || !value) continue;
    out[key.value()].push_back(value.value());
  }
  return out;
}

}  // namespace support
