// Floating-point numbers in Go's text forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// strconv.FormatFloat(v, 'g', -1, bits) as fmt's %v prints a float64.
std::string FormatFloatG(double v, int bits = 64);
// strconv.ParseFloat(s, 64) with Go's accepted forms; error on failure.
std::optional<double> ParseFloat(std::string_view s);

// strconv.FormatFloat(v, 'g', -1, bits): the fewest digits that read back to
// the same value of that width, exponent form ("1.234567e+06", "1e-05") when
// the decimal exponent is below -4 or at least 6.
std::string FormatFloatShortest(double v, int bits = 64);

}  // namespace support
