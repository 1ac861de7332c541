// Go-compatible base64: the decoder follows encoding/base64's quantum rules
// so that error positions match.
#include "lib/support/base64.h"

#include <cstdint>

namespace support {

namespace {

// The two alphabets differ only at values 62 and 63; decodeChar is the inverse and has to change
// along with them.
const char* alphabet(Base64Encoding enc) {
  return enc == Base64Encoding::Std ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                    : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// Gives 0 to 63, or -1 for characters outside the chosen alphabet, which includes '=' and line
// ends; the caller sorts those out.
int decodeChar(unsigned char c, Base64Encoding enc) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (enc == Base64Encoding::Std) {
    if (c == '+') return 62;
    if (c == '/') return 63;
  } else {
    if (c == '-') return 62;
    if (c == '_') return 63;
  }
  return -1;
}

Error corrupt(size_t at) { return Error::New("illegal base64 data at input byte " + std::to_string(at)); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string Base64Encode(std::string_view in, Base64Encoding enc) {
  const char* a = alphabet(enc);
  const bool pad = enc == Base64Encoding::Std;
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended into the higher bits. "foo" packs
    // to 0x666f6f, which splits into 25, 38, 61, 47 and so "Zm9v".
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 | static_cast<uint8_t>(in[i + 2]);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += a[v >> 6 & 63];
    out += a[v & 63];
  }
  if (size_t rest = in.size() - i) {
    // Missing bytes count as zero bits: "f" gives 25 and 32, hence "Zg", plus "==" in the padded
    // form.
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | (rest == 2 ? static_cast<uint8_t>(in[i + 1]) << 8 : 0);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    if (rest == 2) out += a[v >> 6 & 63];
    if (pad) out += rest == 2 ? "=" : "==";
  }
  return out;
}

Expected<std::string> Base64Decode(std::string_view src, Base64Encoding enc) {
  const bool padded = enc == Base64Encoding::Std;
  std::string out;
  size_t si = 0;
  for (;;) {
    int dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool done = false;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // Input that ends between quanta is complete; empty input ends here too.
        if (j == 0) return out;
        if (j == 1 || padded) return corrupt(si - j);
        // Unpadded input may stop after two or three characters; one alone holds only six bits,
        // less than a byte.
        dlen = j;
        done = true;
        break;
      }
      char in = src[si++];
      int v = decodeChar(static_cast<unsigned char>(in), enc);
      if (v >= 0) {
        dbuf[j] = v;
        continue;
      }
      if (isNewline(in)) {
        // Cancels the loop's increment, so a line end takes no place in the quantum.
        --j;
        continue;
      }
      if (!padded || in != '=') return corrupt(si - 1);
      // Padding: only after two or three characters of a quantum.
      if (j < 2) return corrupt(si - 1);
      // After two characters a second '=' must follow, possibly behind line ends. "Zg=" runs out
      // and reports its length, 3.
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) si++;
        if (si == src.size()) return corrupt(src.size());
        if (src[si] != '=') return corrupt(si - 1);
        si++;
      }
      while (si < src.size() && isNewline(src[si])) si++;
      // Nothing but line ends may follow the padding: "Zg==x" fails at byte 4.
      if (si < src.size()) return corrupt(si);
      dlen = j;
      done = true;
      break;
    }
    uint32_t val = static_cast<uint32_t>(dbuf[0]) << 18 | static_cast<uint32_t>(dbuf[1]) << 12 |
                   static_cast<uint32_t>(dbuf[2]) << 6 | static_cast<uint32_t>(dbuf[3]);
    // A quantum of dlen characters yields dlen - 1 bytes. Leftover low bits are dropped unchecked,
    // so "Zh==" decodes to "f" just as "Zg==" does.
    if (dlen >= 2) out += static_cast<char>(val >> 16 & 0xff);
    if (dlen >= 3) out += static_cast<char>(val >> 8 & 0xff);
    if (dlen >= 4) out += static_cast<char>(val & 0xff);
    if (done) return out;
  }
}

}  // namespace support
