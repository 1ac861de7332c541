// The one filler of URL path templates.
#include "lib/support/path_template.h"

#include "lib/support/text.h"

namespace support {

Error CheckPathValue(std::string_view name, std::string_view value) {
  if (value != "." && value != "..") return {};
  return Error::New("path parameter " + std::string(name) + " must not be " + Quote(value) +
                    ": it would change the request path");
}

Expected<std::string> FillPathTemplate(std::string_view pattern, const std::map<std::string, std::string>& values,
                                       PathValues mode) {
  std::string out;
  size_t pos = 0;
  while (pos < pattern.size()) {
    size_t open = pattern.find('{', pos);
    if (open == std::string_view::npos) break;
    size_t close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(pattern, pos, open - pos);
    std::string name(pattern.substr(open + 1, close - open - 1));
    auto it = name.find('{') == std::string::npos ? values.find(name) : values.end();
    if (it == values.end()) {
      // Not a placeholder we fill: keep the brace and look again right after it.
      out.push_back('{');
      pos = open + 1;
      continue;
    }
    const std::string& value = it->second;
    if (auto err = CheckPathValue(name, value)) return err;
    out += mode == PathValues::EscapeEach ? PathEscape(value) : value;
    pos = close + 1;
  }
  out.append(pattern, pos, std::string_view::npos);
  return out;
}

}  // namespace support
