// Base64 in the forms of Go's encoding/base64 (StdEncoding, RawURLEncoding),
// with its error texts.
#pragma once

#include <string>
#include <string_view>

#include "lib/support/error.h"

namespace support {

enum class Base64Encoding {
  Std,     // + and /, padded with =
  RawURL,  // - and _, no padding (a = is an illegal character)
};

std::string Base64Encode(std::string_view in, Base64Encoding enc);

// Line ends (CR, LF) in the input are skipped. Failures read like Go's:
// "illegal base64 data at input byte N".
Expected<std::string> Base64Decode(std::string_view in, Base64Encoding enc);

}  // namespace support
