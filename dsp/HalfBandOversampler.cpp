/*
 * Turns a transition bandwidth into the allpass coefficients of an elliptic half-band filter. The
 * bandwidth fixes the elliptic modulus k, k gives the nome q through a short power series, and two
 * theta series in q then place each coefficient. The results feed the two allpass chains of the
 * up- and downsampler.
 */
#include "dsp/HalfBandOversampler.h"

#include <numbers>

namespace brm
{
namespace
{
constexpr int kMaxSeriesTerms = 64;
constexpr double kSeriesStop = 1e-100;

/** Numerator theta series: sum of (-1)^j q^(j(j+1)) sin((2j + 1) i pi / order). */
double thetaNumerator(double q, int order, int i) noexcept
{
    double sum = 0.0;
    double sign = 1.0;
    for (int j = 0; j < kMaxSeriesTerms; ++j)
    {
        const double term = sign * std::pow(q, double(j * (j + 1)))
                            * std::sin(double(2 * j + 1) * i * std::numbers::pi / order);
        sum += term;
        // The exponent grows with the square of j, so few terms are needed: with q = 0.02 the loop
        // stops at j = 8.
        if (std::fabs(term) < kSeriesStop)
            break;
        sign = -sign;
    }
    return sum;
}

/** Denominator theta series: 0.5 + sum over j >= 1 of (-1)^j q^(j^2) cos(2j i pi / order). */
double thetaDenominator(double q, int order, int i) noexcept
{
    double sum = 0.0;
    double sign = -1.0;
    for (int j = 1; j < kMaxSeriesTerms; ++j)
    {
        const double term = sign * std::pow(q, double(j * j)) * std::cos(double(2 * j) * i * std::numbers::pi / order);
        sum += term;
        if (std::fabs(term) < kSeriesStop)
            break;
        sign = -sign;
    }
    return 0.5 + sum;
}
} // namespace

void designHalfBandCoefficients(float* coefficients, int count, double transitionBandwidth) noexcept
{
    // The bandwidth must stay below 0.5: there k is 0 and w2 / k becomes 0 / 0.
    const double tanValue = std::tan((1.0 - 2.0 * transitionBandwidth) * std::numbers::pi / 4.0);
    const double k = tanValue * tanValue;
    const double kp = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kp) / (1.0 + kp);
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    const int order = 2 * count + 1;
    for (int i = 1; i <= count; ++i)
    {
        const double w = std::pow(q, 0.25) * thetaNumerator(q, order, i) / thetaDenominator(q, order, i);
        const double w2 = w * w;
        const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        // An x of 0.5 gives 1/3; any x between 0 and 1 gives a coefficient in that range, which
        // keeps the allpass recursion stable.
        coefficients[i - 1] = static_cast<float>((1.0 - x) / (1.0 + x));
    }
}
} // namespace brm
