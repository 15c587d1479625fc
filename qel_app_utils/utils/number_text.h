#pragma once

#include <QString>

#include <cstdint>

// "Plain number text": the one way numbers are written for people, JSON bodies and addresses.
class QelNumberText {
public:
    // Shortest round-trip digits in fixed notation, ".0" on whole values, exponent form
    // (1e+21, 1e-7) at magnitudes >= 1e21 or < 1e-6. NaN and Infinity as those words.
    static QString of(double value);
    static QString of(int64_t value) { return QString::number(value); }
    static bool isFinite(double value);
};
