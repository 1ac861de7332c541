// Floating-point numbers in Go's text forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// Go's float32(v): the nearest single-precision value, rounding half to
// even; past the largest one by half a unit or more, an infinity of v's sign.
float ToFloat32(double v);

// strconv.FormatFloat(v, 'g', -1, bits) as fmt's %v prints a float64; with
// 32 bits, v is first reduced to single precision (ToFloat32).
std::string FormatFloatG(double v, int bits = 64);
// strconv.ParseFloat(s, 64) with Go's accepted forms; error on failure.
std::optional<double> ParseFloat(std::string_view s);

// strconv.FormatFloat(v, 'g', -1, bits): the fewest digits that read back to
// the same value of that width (v reduced first, as above), exponent form
// ("1.234567e+06", "1e-05") when the decimal exponent is below -4 or at
// least 6; "+Inf", "-Inf" and "NaN" as Go writes them.
std::string FormatFloatShortest(double v, int bits = 64);

}  // namespace support
