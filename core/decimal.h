#pragma once
// Exact decimal numbers: a 128-bit integer coefficient and a decimal scale
// (value = coefficient / 10^scale). 38 significant digits; every operation that
// would not fit raises a Failure instead of losing digits.
#include <compare>
#include <string>
#include <string_view>

namespace ridara {

class Decimal {
public:
    using Coefficient = __int128;

    Decimal() = default;
    Decimal(long long value) : coef_(value), scale_(0) {}  // NOLINT: integers convert implicitly

    // Reads decimal text: surrounding whitespace ignored, optional sign, digits
    // with an optional point, an optional exponent. A comma, thousands
    // separators or anything else raise a Failure naming a conversion syntax error.
    static Decimal parse(std::string_view text);

    enum class Rounding { HalfAwayFromZero, HalfEven, TowardZero };
    Decimal rounded(int places, Rounding mode) const;

    // Plain notation with exactly `places` decimals after rounding half away from zero.
    std::string fixed(int places) const;
    // Plain notation with the number's own scale (1230.0000 stays 1230.0000).
    std::string str() const;

    // The value truncated toward zero to an integer; a Failure when it does not fit.
    long long truncated() const;

    bool negative() const { return coef_ < 0; }
    bool is_zero() const { return coef_ == 0; }
    int scale() const { return scale_; }

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }

    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
        int c = compare(a, b);
        return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }

private:
    Decimal(Coefficient coef, int scale) : coef_(coef), scale_(scale) {}
    static int compare(const Decimal& a, const Decimal& b);
    Decimal normalized() const;     // trailing zeros of the fraction removed
    Decimal with_scale(int scale) const;  // exact rescale upwards; Failure on overflow

    Coefficient coef_ = 0;
    int scale_ = 0;
};

}  // namespace ridara
