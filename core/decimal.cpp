/*
 * Does decimal arithmetic on a 128-bit integer coefficient, raising a Failure where a result does
 * not fit. Parsing, adding, multiplying and rescaling go through the checked helpers mul() and
 * add(). Operands are brought to one scale by with_scale() before they are added or compared,
 * while normalized() drops trailing zeros to leave room for digits that matter. Digits are given
 * up only through rounded(), fixed() and truncated().
 */
#include "core/decimal.h"

#include "core/failure.h"
#include "core/text.h"

#include <algorithm>

namespace ridara {
namespace {

using Coef = Decimal::Coefficient;
constexpr int kMaxScale = 38;

[[noreturn]] void overflow() { throw Failure("decimal overflow: the result exceeds 38 significant digits"); }

Coef mul(Coef a, Coef b) {
    Coef r;
    if (__builtin_mul_overflow(a, b, &r)) overflow();
    return r;
}

Coef add(Coef a, Coef b) {
    Coef r;
    if (__builtin_add_overflow(a, b, &r)) overflow();
    return r;
}

// 10^38 is the largest power that fits in __int128, so n above 38 raises the overflow Failure.
Coef pow10(int n) {
    Coef r = 1;
    for (int i = 0; i < n; ++i) r = mul(r, 10);
    return r;
}

[[noreturn]] void syntax(std::string_view text) {
    throw Failure("conversion syntax error: '" + std::string(text) + "' is not a decimal number");
}

std::string digits_of(Coef v) {  // v >= 0
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.push_back(char('0' + int(v % 10)));
        v /= 10;
    }
    std::reverse(s.begin(), s.end());
    return s;
}

}  // namespace

Decimal Decimal::parse(std::string_view original) {
    std::string trimmed = strip(original);
    std::string_view t = trimmed;
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    Coef coef = 0;
    int scale = 0, digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros do not count towards the 38 digits: 000.5 uses one.
            if (coef != 0 || c != '0') {
                if (++digits > 38) overflow();
            }
            coef = add(mul(coef, 10), c - '0');
            if (point) ++scale;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    bool any_digit = std::any_of(t.begin(), t.begin() + i, [](char c) { return c >= '0' && c <= '9'; });
    if (!any_digit) syntax(original);
    long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
        size_t start = i;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            exponent = exponent * 10 + (t[i] - '0');
            // Stopping here keeps a long run of exponent digits from overflowing the long.
            if (exponent > 1000) overflow();
        }
        if (i == start) syntax(original);
        if (eneg) exponent = -exponent;
    }
    if (i != t.size()) syntax(original);
    // 1.5e3 arrives with coefficient 15, scale 1 and exponent 3, so s is -2 and the coefficient
    // becomes 1500 at scale 0.
    long s = long(scale) - exponent;
    if (s < 0) {
        // Zero skips the scaling, so 0e500 stays 0 where pow10(500) would raise.
        if (coef != 0) coef = mul(coef, pow10(int(-s)));
        s = 0;
    }
    Decimal d(neg ? -coef : coef, 0);
    // Dropping trailing zeros may bring the scale back into range: 100e-40 becomes 1 at scale 38,
    // while 12e-40 raises.
    if (s > kMaxScale) {
        d.scale_ = int(s);
        d = d.normalized();
        if (d.scale_ > kMaxScale) overflow();
        return d;
    }
    d.scale_ = int(s);
    return d;
}

Decimal Decimal::normalized() const {
    Decimal d = *this;
    while (d.scale_ > 0 && d.coef_ % 10 == 0) {
        d.coef_ /= 10;
        --d.scale_;
    }
    return d;
}

Decimal Decimal::with_scale(int scale) const {
    if (scale <= scale_) return *this;
    if (scale > kMaxScale) overflow();
    return Decimal(mul(coef_, pow10(scale - scale_)), scale);
}

int Decimal::compare(const Decimal& a0, const Decimal& b0) {
    Decimal a = a0.normalized(), b = b0.normalized();
    if ((a.coef_ < 0) != (b.coef_ < 0)) return a.coef_ < 0 ? -1 : 1;
    int s = std::max(a.scale_, b.scale_);
    Coef x, y;
    try {
        x = a.with_scale(s).coef_;
        y = b.with_scale(s).coef_;
    } catch (const Failure&) {
        // Not comparable at one scale without overflow: compare by integer parts first.
        Coef ia = a.coef_ / pow10(a.scale_), ib = b.coef_ / pow10(b.scale_);
        if (ia != ib) return ia < ib ? -1 : 1;
        // With equal integer parts only the fractions are left. They are below 1 in magnitude, so
        // their coefficients fit at any scale up to 38 and the nested call does not need this
        // fallback again.
        Decimal fa = a - Decimal(ia * pow10(a.scale_), a.scale_);
        Decimal fb = b - Decimal(ib * pow10(b.scale_), b.scale_);
        return compare(fa, fb);
    }
    return x < y ? -1 : x > y ? 1 : 0;
}

// The result keeps the larger scale: 1.20 + 0.3 gives 1.50.
Decimal operator+(const Decimal& a, const Decimal& b) {
    int s = std::max(a.scale_, b.scale_);
    Decimal x = a.with_scale(s), y = b.with_scale(s);
    return Decimal(add(x.coef_, y.coef_), s);
}

Decimal Decimal::operator-() const { return Decimal(mul(coef_, -1), scale_); }

Decimal operator-(const Decimal& a, const Decimal& b) { return a + (-b); }

Decimal operator*(const Decimal& a, const Decimal& b) {
    // Shorter coefficients make an overflow less likely: 1.50 * 2.00 is computed as 15 * 2 at
    // scale 1 and gives 3.0.
    Decimal x = a.normalized(), y = b.normalized();
    Decimal r(mul(x.coef_, y.coef_), x.scale_ + y.scale_);
    if (r.scale_ > kMaxScale) overflow();
    return r;
}

// Splits the coefficient into the kept part q and the remainder r, then moves q one step away from
// zero if the mode asks for it. 2.345 to 2 places gives q 234 with r 5, an exact half:
// HalfAwayFromZero yields 2.35, HalfEven keeps the even 2.34.
Decimal Decimal::rounded(int places, Rounding mode) const {
    if (places >= scale_) return with_scale(places);
    Coef div = pow10(scale_ - places);
    Coef q = coef_ / div, r = coef_ % div;  // truncated toward zero
    Coef abs_r = r < 0 ? -r : r;
    Coef rest = div - abs_r;  // compared with abs_r instead of doubling it, which could overflow at 38 places
    // Taken from coef_ because q may be 0: -0.5 to 0 places has q 0 and still has to step to -1.
    int sign = coef_ < 0 ? -1 : 1;
    bool up = false;
    switch (mode) {
        case Rounding::TowardZero: up = false; break;
        case Rounding::HalfAwayFromZero: up = abs_r >= rest; break;
        case Rounding::HalfEven: up = abs_r > rest || (abs_r == rest && q % 2 != 0); break;
    }
    if (up) q = add(q, sign);
    return Decimal(q, places);
}

std::string Decimal::str() const {
    Coef abs = coef_ < 0 ? -coef_ : coef_;
    std::string d = digits_of(abs);
    if (scale_ > 0) {
        // Pads until one digit stands before the point: coefficient 5 at scale 3 becomes 0005,
        // then 0.005.
        if (int(d.size()) <= scale_) d.insert(0, size_t(scale_ - int(d.size()) + 1), '0');
        d.insert(d.size() - size_t(scale_), ".");
    }
    return (coef_ < 0 ? "-" : "") + d;
}

std::string Decimal::fixed(int places) const { return rounded(places, Rounding::HalfAwayFromZero).str(); }

long long Decimal::truncated() const {
    Coef q = coef_ / pow10(scale_);
    if (q > Coef(INT64_MAX) || q < Coef(INT64_MIN)) overflow();
    return (long long)q;
}

}  // namespace ridara
