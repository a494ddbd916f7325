/*
 * Decides without rounding whether a placement's correlation score, X / sqrt(D_T * D_I), reaches a
 * threshold. exact_fraction turns the threshold into a fraction, template_terms sums the template,
 * and placement_terms combines those sums with the window's pixels into X and D_I. reaches then
 * compares the squares of both sides in 256-bit whole numbers, which needs neither a root nor a
 * division. score_value gives the same score as a rounded double, which serves for ranking and
 * reporting, not for the decision.
 */
#include "infrastructure/recognition/exact_score.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace wendrel {

namespace {

// An unsigned whole number of 256 bits, enough for a product of four factors
// below 2^63.
struct Wide {
    std::array<std::uint64_t, 4> w{};  // least significant first

    explicit Wide(std::uint64_t v) { w[0] = v; }
    Wide& operator*=(std::uint64_t f) {
        unsigned __int128 carry = 0;
        for (std::uint64_t& limb : w) {
            // Cannot overflow: (2^64 - 1)^2 plus a carry of at most 2^64 - 1 stays below 2^128. A
            // carry out of the last limb is dropped, hence the limit on the factors.
            const unsigned __int128 p = static_cast<unsigned __int128>(limb) * f + carry;
            limb = static_cast<std::uint64_t>(p);
            carry = p >> 64;
        }
        return *this;
    }
    friend bool operator<(const Wide& a, const Wide& b) {
        for (int i = 3; i >= 0; --i)
            if (a.w[static_cast<std::size_t>(i)] != b.w[static_cast<std::size_t>(i)])
                return a.w[static_cast<std::size_t>(i)] < b.w[static_cast<std::size_t>(i)];
        return false;
    }
};

std::uint64_t magnitude(std::int64_t v) {
    // Negates as unsigned, because -v would overflow for the lowest 64-bit value; this gives 2^63
    // for it.
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::int64_t gcd(std::int64_t a, std::int64_t b) {
    a = std::llabs(a);
    while (b != 0) {
        const std::int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

}  // namespace

Fraction exact_fraction(double threshold) {
    if (!std::isfinite(threshold)) throw std::logic_error("a threshold that is no number");
    // The shortest text that reads back as the same double: "0.95", "1e-05".
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, threshold, std::chars_format::scientific);
    if (ec != std::errc()) throw std::logic_error("a threshold without a text");
    const std::string s(text, end);
    const std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    int exponent = std::stoi(s.substr(e + 1));
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;
    // value = digits * 10^(exponent - (digits - 1))
    exponent -= static_cast<int>(digits.size()) - 1;
    constexpr int kMaxDecimals = 18;
    bool cut = false;
    while (exponent < -kMaxDecimals && !digits.empty()) {
        cut = cut || digits.back() != '0';
        digits.pop_back();
        ++exponent;
    }
    std::int64_t num = digits.empty() ? 0 : std::stoll(digits);
    if (cut && !negative) ++num;  // towards +infinity (a negative one by cutting): never easier to reach
    std::int64_t den = 1;
    for (; exponent < 0; ++exponent) den *= 10;
    // A value such as 250, "2.5e+02", has digits "25" and one power of ten left for the numerator.
    // The limit is tested before multiplying, since a signed overflow could not be detected
    // reliably afterwards.
    for (; exponent > 0; --exponent) {
        if (num > std::numeric_limits<std::int64_t>::max() / 10) throw std::logic_error("a threshold too large");
        num *= 10;
    }
    if (negative) num = -num;
    const std::int64_t g = num == 0 ? den : gcd(num, den);
    return {num / g, den / g};
}

bool reaches(const Fraction& threshold, std::int64_t x, std::int64_t d_templ, std::int64_t d_window) {
    // A flat template has no defined score and reaches no threshold, not even a negative one; a
    // flat window counts as score 0.
    if (d_templ <= 0) return false;
    if (d_window <= 0) return threshold.num <= 0;
    // b^2 X^2 against a^2 D_T D_I.
    Wide left(magnitude(x));
    left *= magnitude(x);
    left *= magnitude(threshold.den);
    left *= magnitude(threshold.den);
    Wide right(magnitude(threshold.num));
    right *= magnitude(threshold.num);
    right *= magnitude(d_templ);
    right *= magnitude(d_window);
    // Squaring loses the sign of X, so it is tested separately. Equality reaches: for 1/2 with X =
    // 3, D_T = 4 and D_I = 9, both sides are 36.
    if (threshold.num > 0) return x > 0 && !(left < right);
    // A threshold at or below zero: any X >= 0 reaches it, a negative one as
    // long as its size stays within the threshold's.
    return x >= 0 || !(right < left);
}

double score_value(std::int64_t x, std::int64_t d_templ, std::int64_t d_window) {
    if (d_templ <= 0) return std::numeric_limits<double>::quiet_NaN();
    if (d_window <= 0) return 0;
    // Each factor becomes a double before the product, which could overflow in 64 bits.
    return static_cast<double>(x) / std::sqrt(static_cast<double>(d_templ) * static_cast<double>(d_window));
}

TemplateTerms template_terms(const cv::Mat& templ) {
    if (templ.type() != CV_8UC3 || templ.empty()) throw std::logic_error("a template must be 8-bit BGR");
    TemplateTerms terms;
    terms.area = static_cast<std::int64_t>(templ.rows) * templ.cols;
    for (int y = 0; y < templ.rows; ++y) {
        const unsigned char* p = templ.ptr<unsigned char>(y);
        for (int x = 0; x < templ.cols; ++x, p += 3) {
            terms.sum[0] += p[0];
            terms.sum[1] += p[1];
            terms.sum[2] += p[2];
            terms.sqsum += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        }
    }
    // Each channel adds its own non-negative part, so the spread is 0 exactly when every channel
    // is constant, whatever the colour.
    terms.spread = terms.area * terms.sqsum - (terms.sum[0] * terms.sum[0] + terms.sum[1] * terms.sum[1] + terms.sum[2] * terms.sum[2]);
    return terms;
}

// `at` is not checked here: the template must lie wholly inside the image at that place, and the
// image must hold three bytes a pixel like the template.
PlacementTerms placement_terms(const cv::Mat& image, const cv::Mat& templ, const TemplateTerms& terms, cv::Point at) {
    std::int64_t products = 0, q = 0;
    std::int64_t s[3] = {0, 0, 0};
    const int values = 3 * templ.cols;
    for (int y = 0; y < templ.rows; ++y) {
        const unsigned char* a = image.ptr<unsigned char>(at.y + y) + 3 * at.x;
        const unsigned char* b = templ.ptr<unsigned char>(y);
        // Pieces of a row in 32-bit sums: 3 * 255^2 a pixel, 8192 pixels.
        for (int from = 0; from < values; from += 3 * 8192) {
            const int to = std::min(values, from + 3 * 8192);
            // A full piece reaches at most 195075 * 8192 = 1598054400, below 2^31; a piece twice
            // as long could overflow.
            std::int32_t row_products = 0, row_q = 0, r0 = 0, r1 = 0, r2 = 0;
            for (int i = from; i < to; i += 3) {
                row_products += a[i] * b[i] + a[i + 1] * b[i + 1] + a[i + 2] * b[i + 2];
                row_q += a[i] * a[i] + a[i + 1] * a[i + 1] + a[i + 2] * a[i + 2];
                r0 += a[i];
                r1 += a[i + 1];
                r2 += a[i + 2];
            }
            products += row_products;
            q += row_q;
            s[0] += r0;
            s[1] += r1;
            s[2] += r2;
        }
    }
    PlacementTerms p;
    // With one channel, template values 1, 3 and window values 2, 6: products 20 and sums 4 and 8
    // give X = 2 * 20 - 4 * 8 = 8. D_I is 2 * 40 - 64 = 16 and D_T is 4, so the score is 8 /
    // sqrt(64) = 1.
    p.x = terms.area * products - (terms.sum[0] * s[0] + terms.sum[1] * s[1] + terms.sum[2] * s[2]);
    p.d_window = terms.area * q - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    return p;
}

}  // namespace wendrel
