// Math functions whose last bit must agree with Node's: the C library's exp, log, expm1 and cbrt round
// differently from the fdlibm-derived ones JavaScript engines use, so these follow the fdlibm methods.
//
// The methods and constants come from fdlibm:
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this software is freely granted, provided that this
//   notice is preserved.
#include "rt_impl.h"

#include <cmath>

namespace {

inline uint32_t high_word(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return (uint32_t)(b >> 32);
}
inline uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}
inline double from_bits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, 8);
    return x;
}
inline double with_high_word(double x, uint32_t hi) {
    return from_bits(((uint64_t)hi << 32) | (bits_of(x) & 0xffffffffull));
}
inline double from_words(uint32_t hi, uint32_t lo) { return from_bits(((uint64_t)hi << 32) | lo); }

// ln2 is carried as a high part and a low correction, so x - k*ln2 is formed as (x - k*kLn2Hi) -
// k*kLn2Lo with less rounding error than a single product.
const double kLn2Hi = 6.93147180369123816490e-01;
const double kLn2Lo = 1.90821492927058770002e-10;
const double kInvLn2 = 1.44269504088896338700e+00;

} // namespace

double rt_exp(double x) {
    // NaN (the only value unequal to itself) and +inf are returned unchanged.
    if (x != x || x == __builtin_inf()) return x;
    if (x == -__builtin_inf()) return 0.0;
    // Inputs above this bound return +inf at once, and inputs below the next bound return 0, so k
    // below stays within the range the scaling steps handle.
    if (x > 7.09782712893383973096e+02) return __builtin_inf();
    if (x < -7.45133219101941108420e+02) return 0.0;
    // The sign bit is masked off, so the word comparisons below test |x|.
    uint32_t hx = high_word(x) & 0x7fffffffu;
    bool neg = x < 0;
    double hi = 0, lo = 0;
    int32_t k = 0;
    if (hx > 0x3fd62e42) {     // |x| > ln2 / 2
        if (hx < 0x3ff0a2b2) { // |x| < 1.5 ln2
            if (x == 1.0) return 2.718281828459045; // e itself: the steps below would miss the last bit
            hi = neg ? x + kLn2Hi : x - kLn2Hi;
            lo = neg ? -kLn2Lo : kLn2Lo;
            k = neg ? -1 : 1;
        } else {
            // Adding +-0.5 before the truncating cast rounds k to nearest: x = 3.0 gives 4.328 +
            // 0.5 = 4.828, so k = 4; x = -3.0 gives -4.828, so k = -4.
            k = (int32_t)(kInvLn2 * x + (neg ? -0.5 : 0.5));
            double t = k;
            hi = x - t * kLn2Hi;
            lo = t * kLn2Lo;
        }
        // x now holds the reduced argument r = x - k*ln2, with the rounding split kept in hi and
        // lo.
        x = hi - lo;
    } else if (hx < 0x3e300000) { // |x| < 2^-28
        return 1.0 + x;
    }
    // c = r - r^2*P(r^2), so exp(r) = 1 + r + r*c/(2 - c); the k == 0 line is that identity
    // rearranged.
    double t = x * x;
    double c = x - t * (1.66666666666666019037e-01 +
                        t * (-2.77777777770155933842e-03 +
                             t * (6.61375632143793436117e-05 + t * (-1.65339022054652515390e-06 + t * 4.13813679705723846039e-08))));
    if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
    double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
    // 0x3ff00000 + k*0x100000 is the high word of 2^k, built by writing the exponent field
    // directly: k = 3 gives 0x40200000, which is 8.0.
    if (k >= -1021) {
        // k = 1024 would give exponent field 2047 (infinity), so the scaling is split into 2 *
        // 2^1023.
        if (k == 1024) return y * 2.0 * 8.98846567431157953865e+307; // 2^1023
        return y * from_words((uint32_t)(0x3ff00000 + (int64_t)k * 0x100000), 0);
    }
    // 2^k is not a normal double for k < -1021, so the scale is applied as 2^(k+1000) and then
    // 2^-1000: k = -1040 multiplies by 2^-40 and then 2^-1000.
    return y * from_words((uint32_t)(0x3ff00000 + (int64_t)(k + 1000) * 0x100000), 0) * 9.33263618503218878990e-302; // 2^-1000
}

double rt_log(double x) {
    // -0.0 compares equal to 0.0, so both zeros give -inf.
    if (x == 0.0) return -__builtin_inf();
    if (x != x || x < 0.0) return __builtin_nan("");
    uint32_t hx = high_word(x);
    double xc = x;
    int32_t k = 0;
    // Scaling by 2^54 makes the value normal, and k starts at -54 to cancel the scaling.
    if (hx < 0x00100000) { // subnormal: scale up
        k -= 54;
        xc = x * 1.80143985094819840000e+16;
        hx = high_word(xc);
    }
    // NaN is already excluded, so only +inf reaches this and returns +inf.
    if (hx >= 0x7ff00000) return x + x;
    k += (int32_t)(hx >> 20) - 1023;
    hx &= 0x000fffff;
    // Adding 0x95f64 carries into bit 20 only when the mantissa's top bits are at least 0x6a09c;
    // then the exponent field becomes 0x3fe instead of 0x3ff (halving xc) and k grows by one, so f
    // = xc - 1 may be negative instead of always in [0,1).
    int32_t i = (int32_t)((hx + 0x95f64) & 0x100000);
    xc = with_high_word(xc, hx | (uint32_t)(i ^ 0x3ff00000));
    k += i >> 20;
    double f = xc - 1.0;
    if ((0x000fffff & (2 + hx)) < 3) { // -2^-20 <= f < 2^-20
        // f == 0 means x is exactly 2^k, so the result is k*ln2 from the split constant.
        if (f == 0.0) return k == 0 ? 0.0 : k * kLn2Hi + k * kLn2Lo;
        // Short series log(1+f) ~ f - f^2/2 + f^3/3, enough for |f| below 2^-20.
        double R = f * f * (0.5 - 0.33333333333333333 * f);
        if (k == 0) return f - R;
        return k * kLn2Hi - ((R - k * kLn2Lo) - f);
    }
    // With s = f/(2+f), log(1+f) = 2*atanh(s); t1 and t2 hold the even and odd powers of w = z^2
    // in the polynomial in z = s^2.
    double s = f / (2.0 + f);
    double z = s * s;
    i = (int32_t)hx - 0x6147a;
    double w = z * z;
    int32_t j = 0x6b851 - (int32_t)hx;
    double t1 = w * (0.3999999999940942 + w * (0.22222198432149784 + w * 0.15313837699209373));
    double t2 = z * (0.6666666666666735 + w * (0.2857142874366239 + w * (0.1818357216161805 + w * 0.14798198605116586)));
    // i | j is positive only when neither difference is negative, so only for hx between 0x6147a
    // and 0x6b851; there the form with hfsq = f^2/2 is used, and the shorter f - s*(f - R)
    // elsewhere.
    i |= j;
    double R = t2 + t1;
    if (i > 0) {
        double hfsq = 0.5 * f * f;
        if (k == 0) return f - (hfsq - s * (hfsq + R));
        return k * kLn2Hi - (hfsq - (s * (hfsq + R) + k * kLn2Lo) - f);
    }
    if (k == 0) return f - s * (f - R);
    return k * kLn2Hi - ((s * (f - R) - k * kLn2Lo) - f);
}

double rt_expm1(double x) {
    if (x == __builtin_inf() || x != x) return x;
    if (x == -__builtin_inf()) return -1.0;
    // Returning x keeps the sign of -0.0.
    if (x == 0.0) return x;
    bool negative = x < 0.0;
    double y = negative ? -x : x;
    // For x <= -56 ln2, e^x is below 2^-56, so the result rounds to -1; positive x above the exp
    // overflow bound returns +inf.
    if (y >= 3.88162421113569373274e+01) { // |x| >= 56 ln 2
        if (negative) return -1.0;
        if (y >= 7.09782712893383973096e+02) return __builtin_inf();
    }
    double xc = x;
    uint32_t hx = high_word(y);
    int32_t k;
    double c = 0;
    if (y > 3.46573590279972654709e-01) { // |x| > ln2 / 2
        double hi, lo;
        if (y < 1.03972077083991796413e+00) { // |x| < 1.5 ln2
            if (negative) {
                hi = xc + kLn2Hi;
                lo = -kLn2Lo;
                k = -1;
            } else {
                hi = xc - kLn2Hi;
                lo = kLn2Lo;
                k = 1;
            }
        } else {
            k = (int32_t)(negative ? kInvLn2 * xc - 0.5 : kInvLn2 * xc + 0.5);
            double t = k;
            hi = xc - t * kLn2Hi;
            lo = t * kLn2Lo;
        }
        xc = hi - lo;
        // c keeps the rounding error lost in forming hi - lo, and it is folded back into e below.
        c = (hi - xc) - lo;
    } else if (hx < 0x3c900000) { // |x| < 2^-54
        // For such tiny |x|, expm1(x) rounds to x itself.
        return xc;
    } else {
        k = 0;
    }
    double half_x = 0.5 * xc;
    double z = xc * half_x;
    double q = -0.03333333333333313 +
               z * (0.0015873015872548146 +
                    z * (-0.0000793650757867488 + z * (0.000004008217827329362 + z * -2.0109921818362437e-7)));
    double r1 = 1.0 + z * q;
    double t = 3.0 - r1 * half_x;
    double e = z * ((r1 - t) / (6.0 - xc * t));
    if (k == 0) return xc - (xc * e - z);
    // Exponent field 1023 + k makes this 2^k; for k = 1024 it would be infinite, which is why that
    // case adjusts y's exponent word instead.
    double twopk = from_words((uint32_t)(1023 + k) << 20, 0);
    e = xc * (e - c) - c;
    e -= z;
    // 2^-1 * (1 + xc - e) - 1 regrouped as 0.5*(xc - e) - 0.5.
    if (k == -1) return 0.5 * (xc - e) - 0.5;
    if (k == 1) {
        // Both returns equal 2*(1 + xc - e) - 1; for xc < -0.25 the terms are grouped around xc +
        // 0.5.
        if (xc < -0.25) return -2.0 * (e - (xc + 0.5));
        return 1.0 + 2.0 * (xc - e);
    }
    // Here e^x = 2^k(1 + xc - e) is formed first and 1 is subtracted last.
    if (k <= -2 || k > 56) {
        y = 1.0 - (e - xc);
        if (k == 1024)
            y = with_high_word(y, high_word(y) + ((uint32_t)k << 20));
        else
            y *= twopk;
        return y - 1.0;
    }
    if (k < 20) {
        // (1 - 2^-k + xc - e) * 2^k equals 2^k(1 + xc - e) - 1; for k = 3 the high word is
        // 0x3ff00000 - 0x40000 = 0x3fec0000, which is 0.875.
        t = from_words(0x3ff00000 - (0x200000u >> k), 0); // 1 - 2^-k
        y = t - (e - xc);
    } else {
        t = from_words((uint32_t)(1023 - k) << 20, 0); // 2^-k
        // For 20 <= k <= 56, 2^-k joins the small terms before 1 is added.
        y = xc - (e + t);
        y += 1.0;
    }
    return y * twopk;
}

double rt_cbrt(double x) {
    const uint32_t B1 = 715094163, B2 = 696219795;
    const double P0 = 1.87595182427177009643, P1 = -1.88497979543377169875, P2 = 1.621429720105354466140,
                 P3 = -0.758397934778766047437, P4 = 0.145996192886612446982;
    uint32_t hx = high_word(x);
    uint32_t sign = hx & 0x80000000u;
    hx &= 0x7fffffffu;
    if (hx >= 0x7ff00000) return x + x; // NaN, infinities
    double t;
    if (hx < 0x00100000) { // zero or subnormal
        // Both zeros return themselves, keeping their sign.
        if ((hx | (uint32_t)bits_of(x)) == 0) return x;
        t = x * 18014398509481984.0; // 2^54
        // Dividing the high word by 3 roughly thirds the exponent field; B2 is used instead of B1
        // because the value was scaled by 2^54 first.
        t = from_words(sign | ((high_word(t) & 0x7fffffffu) / 3 + B2), 0);
    } else {
        t = from_words(sign | (hx / 3 + B1), 0);
    }
    // about 23 bits of 1/cbrt, then round to 32 bits and one Newton step
    double r = (t * t) * (t / x);
    t = t * ((P0 + r * (P1 + r * P2)) + ((r * r) * r) * (P3 + r * P4));
    // Adding 0x80000000 before masking rounds the discarded low bits instead of truncating them;
    // the short mantissa left makes t*t exact for the Newton step.
    t = from_bits((bits_of(t) + 0x80000000ull) & 0xffffffffc0000000ull);
    double s = t * t;
    r = x / s;
    double w = t + t;
    // One Newton step for the cube root: r = (x/t^2 - t)/(2t + x/t^2), and t + t*r is the refined
    // value.
    r = (r - t) / (w + r);
    return t + t * r;
}

double rt_sinh(double x) {
    // h carries the sign, so sinh(x) = h*(e^|x| - e^-|x|) is formed from |x|.
    double h = x < 0 ? -0.5 : 0.5;
    double ax = std::fabs(x);
    if (x != x || ax == __builtin_inf()) return x;
    uint32_t ix = high_word(ax);
    if (ix < 0x40360000) { // |x| < 22
        if (ix < 0x3e300000) return x; // |x| < 2^-28
        // With t = e^|x| - 1, e^|x| - e^-|x| = t + t/(t+1); the |x| < 1 form 2t - t^2/(t+1) is the
        // same value rearranged.
        double t = rt_expm1(ax);
        if (ix < 0x3ff00000) return h * (2.0 * t - t * t / (t + 1.0));
        return h * (t + t / (t + 1.0));
    }
    // From |x| = 22 up, e^-|x| is too small to change the sum, so only h*e^|x| is kept.
    if (ix < 0x40862E42) return h * rt_exp(ax); // |x| < log(DBL_MAX)
    if (ax <= 7.10475860073943863426e+02) {      // overflow threshold
        // e^|x| alone would overflow here, but h*w*w with w = e^(|x|/2) reaches the result without
        // an infinite intermediate.
        double w = rt_exp(0.5 * ax);
        double t = h * w;
        return t * w;
    }
    // x * 1.0e307 overflows to an infinity with x's sign.
    return x * 1.0e307;
}

double rt_cosh(double x) {
    double ax = std::fabs(x);
    if (x != x) return x;
    if (ax == __builtin_inf()) return __builtin_inf();
    uint32_t ix = high_word(ax);
    if (ix < 0x3fd62e43) { // |x| < ln2 / 2
        double t = rt_expm1(ax);
        double w = 1.0 + t;
        if (ix < 0x3c800000) return w; // cosh(tiny) = 1
        // With w = 1 + t = e^|x|, (w + 1/w)/2 equals 1 + t^2/(2w), which avoids adding two nearly
        // equal terms.
        return 1.0 + (t * t) / (w + w);
    }
    if (ix < 0x40360000) { // |x| < 22
        double t = rt_exp(ax);
        return 0.5 * t + 0.5 / t;
    }
    if (ix < 0x40862E42) return 0.5 * rt_exp(ax);
    if (ax <= 7.10475860073943863426e+02) {
        double w = rt_exp(0.5 * ax);
        double t = 0.5 * w;
        return t * w;
    }
    return __builtin_inf();
}

double rt_tanh(double x) {
    if (x != x) return x;
    double ax = std::fabs(x);
    uint32_t ix = high_word(ax);
    double z;
    if (ix >= 0x7ff00000) return x > 0 ? 1.0 : -1.0;
    if (ix < 0x40360000) {                      // |x| < 22
        if (ix < 0x3c800000) return x * (1.0 + x); // |x| < 2^-55
        if (ix >= 0x3ff00000) {                 // |x| >= 1
            // With t = e^(2|x|) - 1, tanh|x| = 1 - 2/(t + 2).
            double t = rt_expm1(2.0 * ax);
            z = 1.0 - 2.0 / (t + 2.0);
        } else {
            double t = rt_expm1(-2.0 * ax);
            // With t = e^(-2|x|) - 1, tanh|x| = (1 - e^(-2|x|))/(1 + e^(-2|x|)) = -t/(t + 2).
            z = -t / (t + 2.0);
        }
    } else {
        z = 1.0 - 1.0e-300; // |x| >= 22: +-1, inexact
    }
    // -0.0 never reaches here, because the tiny-input case above returns x*(1 + x), which keeps
    // its sign.
    return x >= 0 ? z : -z;
}

double rt_asinh(double x) {
    uint32_t ix = high_word(x) & 0x7fffffffu;
    if (ix >= 0x7ff00000) return x + x;
    if (ix < 0x3e300000) return x; // |x| < 2^-28
    double ax = std::fabs(x), w;
    if (ix > 0x41b00000) { // |x| > 2^28
        // sqrt(x^2 + 1) matches |x| at this size, so asinh is log(2|x|) = log|x| + ln2.
        w = rt_log(ax) + kLn2Hi + kLn2Lo;
    } else if (ix > 0x40000000) { // 2 < |x| <= 2^28
        // a + sqrt(a^2 + 1) is rewritten as 2a + 1/(sqrt(a^2 + 1) + a), which avoids adding sqrt
        // and a directly.
        w = rt_log(2.0 * ax + 1.0 / (std::sqrt(x * x + 1.0) + ax));
    } else {
        double t = x * x;
        // log1p(a + t/(1 + sqrt(1 + t))) equals log(a + sqrt(a^2 + 1)), since sqrt(1 + t) - 1 =
        // t/(1 + sqrt(1 + t)).
        w = std::log1p(ax + t / (1.0 + std::sqrt(1.0 + t)));
    }
    return x > 0 ? w : -w;
}

double rt_acosh(double x) {
    uint32_t hx = high_word(x);
    if (x != x || x < 1.0) return __builtin_nan("");
    if (hx >= 0x41b00000) { // x >= 2^28
        if (hx >= 0x7ff00000) return x + x;
        return rt_log(x) + kLn2Hi + kLn2Lo;
    }
    if (x == 1.0) return 0.0;
    if (hx > 0x40000000) { // 2 < x < 2^28
        double t = x * x;
        // x + sqrt(x^2 - 1) = 2x - 1/(x + sqrt(x^2 - 1)).
        return rt_log(2.0 * x - 1.0 / (x + std::sqrt(t - 1.0)));
    }
    double t = x - 1.0;
    // With t = x - 1, x + sqrt(x^2 - 1) = 1 + t + sqrt(2t + t^2), so log1p keeps accuracy near x =
    // 1.
    return std::log1p(t + std::sqrt(2.0 * t + t * t));
}

double rt_log10(double x) {
    const double two54 = 1.80143985094819840000e+16, ivln10 = 4.34294481903251816668e-01,
                 log10_2hi = 3.01029995663611771306e-01, log10_2lo = 3.69423907715893078616e-13;
    uint32_t hx = high_word(x);
    int32_t k = 0;
    if (x == 0.0) return -__builtin_inf();
    if (x != x || x < 0.0) return __builtin_nan("");
    if (hx < 0x00100000) {
        k -= 54;
        x *= two54;
        hx = high_word(x);
    }
    if (hx >= 0x7ff00000) return x + x;
    k += (int32_t)(hx >> 20) - 1023;
    // i is 1 when k is negative; the exponent field is then set to 0x3fe instead of 0x3ff and y =
    // k + 1, so x = 2^y * m still holds.
    int32_t i = (int32_t)(((uint32_t)k & 0x80000000u) >> 31);
    hx = (hx & 0x000fffffu) | ((uint32_t)(0x3ff - i) << 20);
    double y = (double)(k + i);
    x = with_high_word(x, hx);
    // log10 x = y*log10(2) + ln(m)/ln(10), with the large y*log10_2hi term added last; x = 0.25
    // gives k = -2, i = 1, m = 0.5 and y = -1.
    double z = y * log10_2lo + ivln10 * rt_log(x);
    return z + y * log10_2hi;
}
