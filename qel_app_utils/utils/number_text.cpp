/*
 * Writes a double by taking its shortest round-trip digits and exponent from std::to_chars and
 * placing the decimal point itself. Special values and zero are dealt with first, as they have no
 * digits to place.
 */
#include "qel_app_utils/utils/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

bool QelNumberText::isFinite(double value) { return std::isfinite(value); }

QString QelNumberText::of(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // Zero compares equal to -0.0, so only the sign bit tells them apart.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest digits that read back as the same double: "d.ddde+XX".
    char buf[64];
    auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int exp10 = std::atoi(sci.c_str() + ePos + 1);
    const int k = int(digits.size());
    // For 1234.5 the digits are 12345, so k is 5, exp10 is 3 and n is 4: the point goes after the
    // fourth digit.
    const int n = exp10 + 1; // position of the decimal point relative to the digits

    std::string out = value < 0 ? "-" : "";
    // Whole values are filled up with zeros: 1200 has digits 12 and n = 4, giving "1200.0".
    if (k <= n && n <= 21) {
        out += digits + std::string(size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.00012 has digits 12 and n = -3, so three zeros follow the point.
        out += "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += (n - 1 >= 0 ? "+" : "-");
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromStdString(out);
}
