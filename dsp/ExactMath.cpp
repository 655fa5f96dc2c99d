/*
 * Computes exp, log, log10 and pow(10, y) over float arrays, using table-based forms that are
 * adopted only after they match the C library bit for bit on a set of test inputs. The public
 * functions call through one atomic pointer per operation, which starts at a plain library loop.
 * During static initialisation chooseKernel tries AVX-512, then AVX2 with FMA, then the scalar
 * form, and the first to pass for all four operations is stored. Each form hands the inputs its
 * tables do not cover to the library one value at a time. The overloads that take a Kernel go
 * through formOf instead of the stored choice.
 */
#include "dsp/ExactMath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// Only glibc's algorithm is reproduced; <cmath> above says whether this is glibc.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__GLIBC__)
 #include <immintrin.h>
 // Elsewhere the macro stays undefined, which #if reads as 0: the table forms drop out and formOf
 // has only the library loops to return.
 #define KETTLEBURN_EXACT_MATH_REPRODUCTIONS 1
#endif

// The reproductions follow the float exp and log of Arm's optimized-routines (MIT licence), which
// glibc has shipped since 2.27: the same tables, polynomials and double operations, in the same
// order. glibc builds each twice and picks one per processor: unfused on the SSE2 baseline, with
// fused multiply-adds where AVX2 and FMA are present. log10f is Sun's float log10 around logf.
// Nothing here is trusted on its own: a form is used only after it gave the library's bits at load.

namespace brm
{
namespace exact_math
{
namespace
{
// The four library loops are both the reference for the load check and the fallback. chooseKernel
// also compares against the address of expByLibrary to tell that formOf had no other form to give.
void expByLibrary(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::exp(in[i]);
}

void log10ByLibrary(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::log10(in[i]);
}

void logByLibrary(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::log(in[i]);
}

// The float 10.0f selects the float overload; a double 10.0 would compute in double and could
// round to other bits.
void pow10ByLibrary(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::pow(10.0f, in[i]);
}

#if KETTLEBURN_EXACT_MATH_REPRODUCTIONS
// GCC 12's gather and AVX-512 headers warn about their own unset pass-through operands once inlined.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wuninitialized"

// exp: x N / ln 2 = k + r, exp(x) = 2^(k / N) 2^(r / N), the power from a table of N = 32 steps.
constexpr int kExpTableBits = 5;
// Each entry holds the bits of 2^(i / 32) with i << 47 already subtracted, because
// tableTimesCubicUnfused and its vector twins add the whole of ki << 47. The 64-byte alignment is
// required by the aligned loads in tableTimesCubicAvx512.
alignas(64) constexpr std::uint64_t kExpTable[1 << kExpTableBits] {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kExpInvLn2N = 0x1.71547652b82fep+0 * (1 << kExpTableBits);
// Doubles from 2^52 to 2^53 are whole numbers, so adding 1.5 x 2^52 rounds to the nearest integer
// and leaves it in the low mantissa bits. The extra half keeps the sum in that range for negative
// values too.
constexpr double kExpShift = 0x1.8p+52;
// The cubic for 2^(r / N) - 1, scaled for r in units of 1 / N.
constexpr double kExpPoly[3] { 0x1.c6af84b912394p-5 / 32 / 32 / 32, 0x1.ebfce50fac4f3p-3 / 32 / 32,
                               0x1.62e42ff0c52d6p-1 / 32 };
// |x| < 88 (the top 12 bits of |x| at most this) takes the table path; the rest is the library's.
constexpr std::uint32_t kExpLastPlainTop = 0x42a;

// log: x = 2^k z with z in [kLogOffset, 2 kLogOffset), log(x) = log1p(z / c - 1) + log(c) + k ln 2.
constexpr int kLogTableBits = 4;
// logOfFourFused gathers with an index of twice the entry number, so this must stay exactly two
// doubles.
struct LogEntry
{
    double invc, logc;
};
// Entry 9 is exactly 1 and 0 and covers the inputs around 1, so log(1) comes out as exactly 0: r,
// k and logc are all 0 there.
alignas(64) constexpr LogEntry kLogTable[1 << kLogTableBits] {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 }, { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010bp+0, -0x1.01eae7f513a67p-2 },  { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 }, { 0x1.25e227b0b8eap+0, -0x1.1aa2bc79c81p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 }, { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 }, { 0x1p+0, 0x0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },  { 0x1.ca4b31f026aap-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },  { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d22477p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },  { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
constexpr double kLogLn2 = 0x1.62e42fefa39efp-1;
constexpr double kLogA0 = -0x1.00ea348b88334p-2;
constexpr double kLogA1 = 0x1.5575b0be00b6ap-2;
constexpr double kLogA2 = -0x1.ffffef20a4123p-2;
// 0x3f330000 is the float 0.69921875. Starting the range of z there, not at 1, puts inputs just
// below and just above 1 in the same range with k = 0, so no k ln 2 term has to cancel against
// log(c).
constexpr std::uint32_t kLogOffset = 0x3f330000;

// pow(10, y) = 2^(y log2(10)): the library's powf with x = 10, whose log2 part is then a constant
// (its table entry 13, exponent 3, for the mantissa 1.25), but one each build rounds its own way.
constexpr double kPowInvc = 0x1.9c2d163a1aa2dp-1;
constexpr double kPowLogc = 0x1.40645f0c6651cp-2;
constexpr double kPowMantissa = 1.25;
constexpr double kPowExponent = 3.0;
constexpr double kPowA[] { 0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2,
                           -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp0 };
// exp2 of y log2(10): x = k / N + r, 2^x = 2^(k / N) 2^r, with the exp table and its unscaled polynomial.
constexpr double kExp2Shift = 0x1.8p+52 / (1 << kExpTableBits);
constexpr double kExp2Poly[3] { 0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1 };
// |y log2(10)| >= 126 (the top bits of the double from this on) is the library's.
constexpr std::uint64_t kPowFirstLibraryTop = 0x80bf;

// With r = 1.25 x 0.80503 - 1, about 0.00629, the polynomial adds about 0.00904 to y0, about
// 3.31288, giving log2(10), about 3.32193. Each product and sum rounds by itself, so regrouping
// them can change the last bits and with them pow10Unfused.
double log2Of10Unfused() noexcept
{
    const double r = kPowMantissa * kPowInvc - 1.0;
    const double y0 = kPowLogc + kPowExponent;
    const double r2 = r * r;
    const double y = kPowA[0] * r + kPowA[1];
    const double p = kPowA[2] * r + kPowA[3];
    const double r4 = r2 * r2;
    double q = kPowA[4] * r + y0;
    q = p * r2 + q;
    return y * r4 + q;
}

double log2Of10Fused() noexcept
{
    const double r = std::fma(kPowMantissa, kPowInvc, -1.0);
    const double y0 = kPowLogc + kPowExponent;
    const double y = std::fma(r, kPowA[0], kPowA[1]);
    const double p = std::fma(r, kPowA[2], kPowA[3]);
    const double r2 = r * r;
    double q = std::fma(r, kPowA[4], y0);
    const double r4 = r2 * r2;
    q = std::fma(r2, p, q);
    return std::fma(y, r4, q);
}

// Both are set before chosenAtLoad runs its check, because initialisers in one source file run in
// order of definition.
const double kLog2Of10Unfused = log2Of10Unfused();
const double kLog2Of10Fused = log2Of10Fused();

// y = 0, inf or NaN is the library's.
bool powExponentIsZeroInfOrNan(std::uint32_t bits) noexcept { return 2u * bits - 1u >= 2u * 0x7f800000u - 1u; }

// log10(x) = k log10(2) + log(m) / ln 10 with x = 2^k m, m in [1, 2), or [0.5, 1) for k < 0.
constexpr float kIvLn10 = std::bit_cast<float>(0x3ede5bd9u);
// log10(2) is split in two. This part ends in seven zero bits, and the exponent it multiplies is
// at most 127 in magnitude, also seven bits, so the product is exact in a float; the small rest is
// added through kLog10Of2Low.
constexpr float kLog10Of2High = std::bit_cast<float>(0x3e9a2080u);
constexpr float kLog10Of2Low = std::bit_cast<float>(0x355427dbu);

// For log and log10, positive normal floats take the table path; zero, subnormals, negatives, inf
// and NaN the library's.
bool logTakesTablePath(std::uint32_t bits) noexcept { return bits - 0x00800000u < 0x7f800000u - 0x00800000u; }

//==============================================================================
// Unfused, one value at a time: glibc's SSE2 build.

/** 2^(k / N) from the table, k the low bits of `ki` (the shifted double's bits), times the cubic
    1 + c2 r + c1 r^2 + c0 r^3: the step exp and pow of 10 end with. */
double tableTimesCubicUnfused(std::uint64_t ki, double r, const double (&c)[3]) noexcept
{
    // ki << 47 moves k / 32 into position: the whole part reaches the exponent field and the shift
    // constant's own bits fall off the top. For k = 32 the index is 0 and 0x3ff0000000000000 + (32
    // << 47) = 0x4000000000000000, which is 2.0.
    const double s = std::bit_cast<double>(kExpTable[ki % 32] + (ki << (52 - kExpTableBits)));
    const double p = c[0] * r + c[1];
    const double r2 = r * r;
    // The grouping (c2 r + 1) + (c0 r + c1) r^2 fixes where rounding happens; a plain Horner form
    // would be equal on paper but could differ in bits.
    double y = c[2] * r + 1.0;
    y = p * r2 + y;
    return y * s;
}

// For x = 1, z is 46.166, kd is 46 and r is 0.166. Table entry 14 with the exponent added gives
// 2^(46 / 32) = 2.70851, and the cubic's 1.00361 brings it to 2.71828.
float expUnfused(float x) noexcept
{
    // Dropping the sign bit makes one compare serve both ends, and infinity and NaN (top bits
    // 0x7f8 or more) exceed the limit too. 88.0 has top bits 0x42b and goes to the library; 87.9
    // has 0x42a and takes the table path.
    const std::uint32_t top = (std::bit_cast<std::uint32_t>(x) >> 20) & 0x7ff;
    if (top > kExpLastPlainTop)
        return std::exp(x);
    const double z = kExpInvLn2N * static_cast<double>(x);
    double kd = z + kExpShift;
    const std::uint64_t ki = std::bit_cast<std::uint64_t>(kd);
    kd -= kExpShift;
    const double r = z - kd;
    return static_cast<float>(tableTimesCubicUnfused(ki, r, kExpPoly));
}

// Returns the double unrounded so that each caller rounds to float once; ix must be the bits of a
// positive normal float. For x = 0.5, tmp is 0xffcd0000, so the signed shift gives k = -1, the
// entry is 9 and z is 1; r is then 0 and the result is -ln 2.
double logCoreUnfused(std::uint32_t ix) noexcept
{
    const std::uint32_t tmp = ix - kLogOffset;
    const LogEntry& e = kLogTable[(tmp >> (23 - kLogTableBits)) % 16];
    const int k = static_cast<std::int32_t>(tmp) >> 23;
    const double z = static_cast<double>(std::bit_cast<float>(ix - (tmp & 0xff800000u)));
    const double r = z * e.invc - 1.0;
    const double y0 = e.logc + static_cast<double>(k) * kLogLn2;
    const double r2 = r * r;
    double y = kLogA1 * r + kLogA2;
    y = kLogA0 * r2 + y;
    return y * r2 + (y0 + r);
}

// For negative k the mantissa is taken from [0.5, 1) and k is raised by one. Thus 0.99 keeps y = 0
// and is its own mantissa, with no -log10(2) to cancel; 0.25 becomes y = -1 and mantissa 0.5, each
// contributing -0.30103.
float log10Unfused(float x) noexcept
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    // The test subtracts 0x00800000 with unsigned wrap: zero and subnormals wrap to huge values,
    // while negatives, infinity and NaN are already at or above the limit, so one compare rejects
    // them all.
    if (! logTakesTablePath(bits))
        return std::log10(x);
    const int k = static_cast<int>(bits >> 23) - 127;
    const int negative = k < 0 ? 1 : 0;
    const std::uint32_t mantissa = (bits & 0x007fffffu) | (static_cast<std::uint32_t>(0x7f - negative) << 23);
    const float y = static_cast<float>(k + negative);
    const float logOfMantissa = static_cast<float>(logCoreUnfused(mantissa));
    const float z = y * kLog10Of2Low + kIvLn10 * logOfMantissa;
    return z + y * kLog10Of2High;
}

float pow10Unfused(float y) noexcept
{
    const double ylogx = static_cast<double>(y) * kLog2Of10Unfused;
    // Doubling the bits drops the sign of y, and subtracting 1 wraps zero to the largest unsigned
    // value, so one >= compare catches zero, infinity and NaN. The second test drops the sign of
    // ylogx: 126.0 has top bits 0x80bf exactly, so y = 37.9 (125.9) takes the table and y = 38
    // (126.2) does not.
    if (powExponentIsZeroInfOrNan(std::bit_cast<std::uint32_t>(y))
        || ((std::bit_cast<std::uint64_t>(ylogx) >> 47) & 0xffff) >= kPowFirstLibraryTop)
        return std::pow(10.0f, y);
    // This shift is 32 times smaller than kExpShift, so the sum rounds to multiples of 1/32 and
    // its low bits still count k. For y = 0.3, ylogx is 0.99658, kd is 1 (k = 32) and r is
    // -0.00342; 2 x 0.99763 gives 1.99526.
    double kd = ylogx + kExp2Shift;
    const std::uint64_t ki = std::bit_cast<std::uint64_t>(kd);
    kd -= kExp2Shift;
    const double r = ylogx - kd;
    return static_cast<float>(tableTimesCubicUnfused(ki, r, kExp2Poly));
}

void pow10UnfusedArray(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = pow10Unfused(in[i]);
}

void expUnfusedArray(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = expUnfused(in[i]);
}

void log10UnfusedArray(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = log10Unfused(in[i]);
}

float logUnfused(float x) noexcept
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    return logTakesTablePath(bits) ? static_cast<float>(logCoreUnfused(bits)) : std::log(x);
}

void logUnfusedArray(const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = logUnfused(in[i]);
}

//==============================================================================
// Fused, eight values to a step: glibc's AVX2/FMA build, operation for operation.

__attribute__((target("avx2,fma"))) __m256d tableTimesCubicFused(__m256i ki, __m256d r, const double (&c)[3]) noexcept
{
    const __m256i index = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
    const __m256i t = _mm256_add_epi64(
        _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kExpTable), index, 8),
        _mm256_slli_epi64(ki, 52 - kExpTableBits));
    // The multiply-adds follow the unfused grouping but round once each, so last bits can differ
    // from tableTimesCubicUnfused. Replacing one with a separate multiply and add could break the
    // match with the library's fused build.
    const __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(c[0]), r, _mm256_set1_pd(c[1]));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(c[2]), _mm256_set1_pd(1.0));
    y = _mm256_fmadd_pd(p, r2, y);
    return _mm256_mul_pd(y, _mm256_castsi256_pd(t));
}

__attribute__((target("avx2,fma"))) __m256d expOfFourFused(__m128 x) noexcept
{
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d invLn2N = _mm256_set1_pd(kExpInvLn2N);
    const __m256d shift = _mm256_set1_pd(kExpShift);
    // The product with x is never rounded alone: it is fused with the shift here and with kd
    // below. k or r may therefore differ from expUnfused, where z is rounded first.
    const __m256d shifted = _mm256_fmadd_pd(invLn2N, xd, shift);
    const __m256i ki = _mm256_castpd_si256(shifted);
    const __m256d kd = _mm256_sub_pd(shifted, shift);
    const __m256d r = _mm256_fmsub_pd(invLn2N, xd, kd);
    return tableTimesCubicFused(ki, r, kExpPoly);
}

__attribute__((target("avx2,fma"))) __m256 expOfEightFused(__m256 x) noexcept
{
    // Four floats fill a 256-bit register once widened to double, so each half runs separately.
    // Lanes that expNeedsLibrary flags still pass through here and yield values that must not be
    // used.
    const __m128 low = _mm256_cvtpd_ps(expOfFourFused(_mm256_castps256_ps128(x)));
    const __m128 high = _mm256_cvtpd_ps(expOfFourFused(_mm256_extractf128_ps(x, 1)));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// ylogx is rounded by a plain multiply and r is a plain subtraction, as in pow10Unfused; the fused
// steps are in the constant and the polynomial. byLibrary gets one bit for each of the four lanes.
__attribute__((target("avx2,fma"))) __m256d pow10OfFourFused(__m128 y, int& byLibrary) noexcept
{
    const __m256d ylogx = _mm256_mul_pd(_mm256_cvtps_pd(y), _mm256_set1_pd(kLog2Of10Fused));
    const __m256i top = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(ylogx), 47), _mm256_set1_epi64x(0xffff));
    const __m256i beyond = _mm256_cmpgt_epi64(top, _mm256_set1_epi64x(static_cast<long long>(kPowFirstLibraryTop - 1)));
    byLibrary = _mm256_movemask_pd(_mm256_castsi256_pd(beyond));
    const __m256d shift = _mm256_set1_pd(kExp2Shift);
    const __m256d shifted = _mm256_add_pd(ylogx, shift);
    const __m256i ki = _mm256_castpd_si256(shifted);
    const __m256d r = _mm256_sub_pd(ylogx, _mm256_sub_pd(shifted, shift));
    return tableTimesCubicFused(ki, r, kExp2Poly);
}

__attribute__((target("avx2,fma"))) int powExponentNeedsLibrary(__m256 y) noexcept
{
    const __m256i twice = _mm256_add_epi32(_mm256_castps_si256(y), _mm256_castps_si256(y));
    // 2 bits - 1 >= 2 * 0x7f800000 - 1, unsigned: flip the sign bits for a signed compare.
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i lhs = _mm256_xor_si256(_mm256_sub_epi32(twice, _mm256_set1_epi32(1)), flip);
    const __m256i edge = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(2u * 0x7f800000u - 1u)), flip);
    // Infinity lands exactly on the edge, so the equality test is needed as well. A zero lane
    // wraps to 0xffffffff, becomes 0x7fffffff after the flip and is then the largest signed value.
    const __m256i special = _mm256_or_si256(_mm256_cmpgt_epi32(lhs, edge), _mm256_cmpeq_epi32(lhs, edge));
    return _mm256_movemask_ps(_mm256_castsi256_ps(special));
}

/** pow(10, y) of eight values, with a bit per value left to the library. */
__attribute__((target("avx2,fma"))) __m256 pow10OfEightFused(__m256 y, int& byLibrary) noexcept
{
    int low = 0, high = 0;
    const __m128 a = _mm256_cvtpd_ps(pow10OfFourFused(_mm256_castps256_ps128(y), low));
    const __m128 b = _mm256_cvtpd_ps(pow10OfFourFused(_mm256_extractf128_ps(y, 1), high));
    // Bit n belongs to lane n: the low half fills bits 0 to 3 and the high half is moved to bits 4
    // to 7. The zero, infinity and NaN test already covers eight lanes.
    byLibrary = powExponentNeedsLibrary(y) | low | (high << 4);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

__attribute__((target("avx2,fma"))) int expNeedsLibrary(__m256 x) noexcept
{
    const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(x), 20), _mm256_set1_epi32(0x7ff));
    const __m256i beyond = _mm256_cmpgt_epi32(top, _mm256_set1_epi32(static_cast<int>(kExpLastPlainTop)));
    return _mm256_movemask_ps(_mm256_castsi256_ps(beyond));
}

// logf of four positive normal floats (as bits), in double.
__attribute__((target("avx2,fma"))) __m256d logOfFourFused(__m128i ix) noexcept
{
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(static_cast<int>(kLogOffset)));
    const __m128i entry = _mm_and_si128(_mm_srli_epi32(tmp, 23 - kLogTableBits), _mm_set1_epi32(15));
    const __m128i doubleIndex = _mm_slli_epi32(entry, 1); // two doubles to an entry
    // The gather scale is 8 bytes and an entry takes 16, so entry 9 is read at index 18, counted
    // from each field's own address.
    const __m256d invc = _mm256_i32gather_pd(&kLogTable[0].invc, doubleIndex, 8);
    const __m256d logc = _mm256_i32gather_pd(&kLogTable[0].logc, doubleIndex, 8);
    const __m256d k = _mm256_cvtepi32_pd(_mm_srai_epi32(tmp, 23));
    const __m128i iz = _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000u))));
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
    const __m256d y0 = _mm256_fmadd_pd(k, _mm256_set1_pd(kLogLn2), logc);
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(kLogA1), _mm256_set1_pd(kLogA2));
    const __m256d r2 = _mm256_mul_pd(r, r);
    y = _mm256_fmadd_pd(_mm256_set1_pd(kLogA0), r2, y);
    return _mm256_fmadd_pd(r2, y, _mm256_add_pd(r, y0));
}

__attribute__((target("avx2,fma"))) __m256 log10OfEightFused(__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    const __m256i negative = _mm256_srli_epi32(k, 31);
    const __m256i mantissa = _mm256_or_si256(
        _mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)),
        _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x7f), negative), 23));
    const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(k, negative));
    // Both halves are rounded to float before the tail, as log10Unfused does with its
    // logOfMantissa. Lanes that logNeedsLibrary flags come out meaningless and are replaced later.
    const __m128 logLow = _mm256_cvtpd_ps(logOfFourFused(_mm256_castsi256_si128(mantissa)));
    const __m128 logHigh = _mm256_cvtpd_ps(logOfFourFused(_mm256_extracti128_si256(mantissa, 1)));
    const __m256 logOfMantissa = _mm256_insertf128_ps(_mm256_castps128_ps256(logLow), logHigh, 1);
    // Sun's float tail, unfused.
    const __m256 z = _mm256_add_ps(_mm256_mul_ps(y, _mm256_set1_ps(kLog10Of2Low)),
                                   _mm256_mul_ps(_mm256_set1_ps(kIvLn10), logOfMantissa));
    return _mm256_add_ps(z, _mm256_mul_ps(y, _mm256_set1_ps(kLog10Of2High)));
}

__attribute__((target("avx2,fma"))) __m256 logOfEightFused(__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256(x);
    const __m128 low = _mm256_cvtpd_ps(logOfFourFused(_mm256_castsi256_si128(bits)));
    const __m128 high = _mm256_cvtpd_ps(logOfFourFused(_mm256_extracti128_si256(bits, 1)));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

__attribute__((target("avx2,fma"))) int logNeedsLibrary(__m256 x) noexcept
{
    // Signed: bits in (0x007fffff, 0x7f800000) are the positive normal floats.
    const __m256i bits = _mm256_castps_si256(x);
    // Negative floats are negative as integers and fail the first compare along with zero and
    // subnormals; infinity and NaN fail the second. The mask is inverted at the end because a set
    // bit means the library must do that lane.
    const __m256i normal = _mm256_and_si256(_mm256_cmpgt_epi32(bits, _mm256_set1_epi32(0x007fffff)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f800000), bits));
    return _mm256_movemask_ps(_mm256_castsi256_ps(normal)) ^ 0xff;
}

//==============================================================================
// Fused, eight values to a step with AVX-512: the same operations as the AVX2 form, the tables
// read by permutes from registers instead of gathers.

alignas(64) constexpr auto kLogInvc = [] {
    // Splits one field out of kLogTable, since the permutes pick from registers of adjacent
    // doubles. Deriving it from kLogTable at compile time keeps the two in step.
    std::array<double, 16> v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = kLogTable[i].invc;
    return v;
}();
alignas(64) constexpr auto kLogLogc = [] {
    std::array<double, 16> v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = kLogTable[i].logc;
    return v;
}();

// The attribute lets these functions use AVX-512 without a flag for the whole file, so they may
// run only after processorHasAvx512 has found the same three features.
#define KETTLEBURN_AVX512 __attribute__((target("avx512f,avx2,fma")))

KETTLEBURN_AVX512 __m256 tableTimesCubicAvx512(__m512i ki, __m512d r, const double (&c)[3]) noexcept
{
    const auto* table = reinterpret_cast<const __m512i*>(kExpTable);
    // A two-register permute uses the low four bits of each index and ignores the rest, so ki
    // needs no mask. Bit 4 then chooses between the two 16-entry halves: for k = 21 the permutes
    // pick entries 5 and 21, and the blend keeps 21.
    const __m512i low = _mm512_permutex2var_epi64(_mm512_load_si512(table), ki, _mm512_load_si512(table + 1));
    const __m512i high = _mm512_permutex2var_epi64(_mm512_load_si512(table + 2), ki, _mm512_load_si512(table + 3));
    const __m512i entry = _mm512_mask_blend_epi64(_mm512_test_epi64_mask(ki, _mm512_set1_epi64(16)), low, high);
    const __m512d s = _mm512_castsi512_pd(_mm512_add_epi64(entry, _mm512_slli_epi64(ki, 52 - kExpTableBits)));
    const __m512d p = _mm512_fmadd_pd(_mm512_set1_pd(c[0]), r, _mm512_set1_pd(c[1]));
    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d y = _mm512_fmadd_pd(r, _mm512_set1_pd(c[2]), _mm512_set1_pd(1.0));
    y = _mm512_fmadd_pd(p, r2, y);
    return _mm512_cvtpd_ps(_mm512_mul_pd(y, s));
}

KETTLEBURN_AVX512 __m256 expOfEightAvx512(__m256 x) noexcept
{
    const __m512d xd = _mm512_cvtps_pd(x);
    const __m512d invLn2N = _mm512_set1_pd(kExpInvLn2N);
    const __m512d shift = _mm512_set1_pd(kExpShift);
    const __m512d shifted = _mm512_fmadd_pd(invLn2N, xd, shift);
    const __m512i ki = _mm512_castpd_si512(shifted);
    const __m512d kd = _mm512_sub_pd(shifted, shift);
    const __m512d r = _mm512_fmsub_pd(invLn2N, xd, kd);
    return tableTimesCubicAvx512(ki, r, kExpPoly);
}

KETTLEBURN_AVX512 __m256 pow10OfEightAvx512(__m256 y, int& byLibrary) noexcept
{
    const __m512d ylogx = _mm512_mul_pd(_mm512_cvtps_pd(y), _mm512_set1_pd(kLog2Of10Fused));
    const __m512i top = _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(ylogx), 47), _mm512_set1_epi64(0xffff));
    // AVX-512 has an unsigned >= that returns a bit mask directly, and its eight bits line up with
    // those from powExponentNeedsLibrary.
    byLibrary = static_cast<int>(_mm512_cmpge_epu64_mask(top, _mm512_set1_epi64(static_cast<long long>(kPowFirstLibraryTop))))
                | powExponentNeedsLibrary(y);
    const __m512d shift = _mm512_set1_pd(kExp2Shift);
    const __m512d shifted = _mm512_add_pd(ylogx, shift);
    const __m512i ki = _mm512_castpd_si512(shifted);
    const __m512d r = _mm512_sub_pd(ylogx, _mm512_sub_pd(shifted, shift));
    return tableTimesCubicAvx512(ki, r, kExp2Poly);
}

// logf of eight positive normal floats (as bits).
KETTLEBURN_AVX512 __m256 logOfEightAvx512(__m256i ix) noexcept
{
    const __m256i tmp = _mm256_sub_epi32(ix, _mm256_set1_epi32(static_cast<int>(kLogOffset)));
    // The index is not masked to 15 here because the permutes below look only at its low four
    // bits.
    const __m512i entry = _mm512_cvtepi32_epi64(_mm256_srli_epi32(tmp, 23 - kLogTableBits));
    const __m512d invc = _mm512_permutex2var_pd(_mm512_load_pd(kLogInvc.data()), entry, _mm512_load_pd(kLogInvc.data() + 8));
    const __m512d logc = _mm512_permutex2var_pd(_mm512_load_pd(kLogLogc.data()), entry, _mm512_load_pd(kLogLogc.data() + 8));
    const __m512d kd = _mm512_cvtepi32_pd(_mm256_srai_epi32(tmp, 23));
    const __m256i iz = _mm256_sub_epi32(ix, _mm256_and_si256(tmp, _mm256_set1_epi32(static_cast<int>(0xff800000u))));
    const __m512d z = _mm512_cvtps_pd(_mm256_castsi256_ps(iz));
    const __m512d r = _mm512_fmadd_pd(z, invc, _mm512_set1_pd(-1.0));
    const __m512d y0 = _mm512_fmadd_pd(kd, _mm512_set1_pd(kLogLn2), logc);
    __m512d q = _mm512_fmadd_pd(r, _mm512_set1_pd(kLogA1), _mm512_set1_pd(kLogA2));
    const __m512d r2 = _mm512_mul_pd(r, r);
    q = _mm512_fmadd_pd(_mm512_set1_pd(kLogA0), r2, q);
    return _mm512_cvtpd_ps(_mm512_fmadd_pd(r2, q, _mm512_add_pd(r, y0)));
}

// Adapts the argument type: KETTLEBURN_WITH_INPUT_CHECK passes floats, while log10OfEightAvx512
// calls the integer form with a mantissa it has built as bits.
KETTLEBURN_AVX512 __m256 logOfEightAvx512Float(__m256 x) noexcept { return logOfEightAvx512(_mm256_castps_si256(x)); }

KETTLEBURN_AVX512 __m256 log10OfEightAvx512(__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    const __m256i negative = _mm256_srli_epi32(k, 31);
    const __m256i ix = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)),
                                       _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x7f), negative), 23));
    const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(k, negative));
    const __m256 logOfMantissa = logOfEightAvx512(ix);
    const __m256 z10 = _mm256_add_ps(_mm256_mul_ps(y, _mm256_set1_ps(kLog10Of2Low)),
                                     _mm256_mul_ps(_mm256_set1_ps(kIvLn10), logOfMantissa));
    return _mm256_add_ps(z10, _mm256_mul_ps(y, _mm256_set1_ps(kLog10Of2High)));
}

//==============================================================================
// Each vector form converts eight values; those its tables do not cover go to the library.

/** out[lane] = the library's result where `byLibrary` has the lane's bit, else the vector's. Reads
    each input before writing the same index, so in and out may be one array. */
template <float (*Library)(float)>
void finishWithLibrary(const float* in, const float* vectorResults, float* out, int byLibrary, int lanes = 8) noexcept
{
    for (int lane = 0; lane < lanes; ++lane)
        out[lane] = (byLibrary >> lane) & 1 ? Library(in[lane]) : vectorResults[lane];
}

/** The first n of eight lanes, for a run's last values: loads and stores that leave the others
    alone, the others 1 (a value every form converts without the library) in between. */
struct FirstLanes
{
    __m256i mask;
    // The same lanes as a bit mask, to drop library requests that come from the padding: n = 3
    // gives 7.
    int bits;

    __attribute__((target("avx2,fma"))) explicit FirstLanes(int n) noexcept
        : mask(_mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))), bits((1 << n) - 1)
    {}

    __attribute__((target("avx2,fma"))) __m256 load(const float* in) const noexcept
    {
        // A masked load does not touch memory past the first n values, where the array may end,
        // but it fills the other lanes with 0. The blend turns these into 1, since 0 is an input
        // that the log and pow forms hand to the library.
        return _mm256_blendv_ps(_mm256_set1_ps(1.0f), _mm256_maskload_ps(in, mask), _mm256_castsi256_ps(mask));
    }

    __attribute__((target("avx2,fma"))) void store(float* out, __m256 y) const noexcept
    {
        _mm256_maskstore_ps(out, mask, y);
    }
};

// std::exp and the others are overloaded, so the template argument needs a plain function of one
// signature. These call the same float functions as the array loops, so a lane handed over matches
// the reference.
float expByLibraryOne(float x) noexcept { return std::exp(x); }
float log10ByLibraryOne(float x) noexcept { return std::log10(x); }
float logByLibraryOne(float x) noexcept { return std::log(x); }
float pow10ByLibraryOne(float y) noexcept { return std::pow(10.0f, y); }

// The conversions whose lanes for the library are known from the input alone, in the form the
// step takes: the result, and a bit per lane left to the library.
#define KETTLEBURN_WITH_INPUT_CHECK(Name, Target, Convert, NeedsLibrary)                                               \
    __attribute__((target(Target))) inline __m256 Name(__m256 x, int& byLibrary) noexcept                              \
    {                                                                                                                  \
        byLibrary = NeedsLibrary(x);                                                                                   \
        return Convert(x);                                                                                             \
    }

// The pow10 forms need no pairing here: their test depends on ylogx, so pow10OfEightFused and
// pow10OfEightAvx512 compute the lane mask themselves.
KETTLEBURN_WITH_INPUT_CHECK(expAvx2Checked, "avx2,fma", expOfEightFused, expNeedsLibrary)
KETTLEBURN_WITH_INPUT_CHECK(log10Avx2Checked, "avx2,fma", log10OfEightFused, logNeedsLibrary)
KETTLEBURN_WITH_INPUT_CHECK(logAvx2Checked, "avx2,fma", logOfEightFused, logNeedsLibrary)
KETTLEBURN_WITH_INPUT_CHECK(expAvx512Checked, "avx512f,avx2,fma", expOfEightAvx512, expNeedsLibrary)
KETTLEBURN_WITH_INPUT_CHECK(log10Avx512Checked, "avx512f,avx2,fma", log10OfEightAvx512, logNeedsLibrary)
KETTLEBURN_WITH_INPUT_CHECK(logAvx512Checked, "avx512f,avx2,fma", logOfEightAvx512Float, logNeedsLibrary)
#undef KETTLEBURN_WITH_INPUT_CHECK

#define KETTLEBURN_EIGHT_STEP(Name, Target, Convert, Library)                                                          \
    struct Name                                                                                                        \
    {                                                                                                                  \
        __attribute__((target(Target))) static void eight(const float* in, float* out) noexcept                        \
        {                                                                                                              \
            int byLibrary = 0;                                                                                         \
            const __m256 y = Convert(_mm256_loadu_ps(in), byLibrary);                                                  \
            if (byLibrary == 0)                                                                                        \
            {                                                                                                          \
                _mm256_storeu_ps(out, y);                                                                              \
                return;                                                                                                \
            }                                                                                                          \
            alignas(32) float results[8];                                                                              \
            _mm256_store_ps(results, y);                                                                               \
            finishWithLibrary<Library>(in, results, out, byLibrary);                                                   \
        }                                                                                                              \
        __attribute__((target(Target))) static void some(const float* in, float* out, int n) noexcept                  \
        {                                                                                                              \
            const FirstLanes lanes(n);                                                                                 \
            int byLibrary = 0;                                                                                         \
            const __m256 y = Convert(lanes.load(in), byLibrary);                                                       \
            byLibrary &= lanes.bits;                                                                                   \
            if (byLibrary == 0)                                                                                        \
            {                                                                                                          \
                lanes.store(out, y);                                                                                   \
                return;                                                                                                \
            }                                                                                                          \
            alignas(32) float results[8];                                                                              \
            _mm256_store_ps(results, y);                                                                               \
            finishWithLibrary<Library>(in, results, out, byLibrary, n);                                                \
        }                                                                                                              \
    };

KETTLEBURN_EIGHT_STEP(ExpAvx2, "avx2,fma", expAvx2Checked, expByLibraryOne)
KETTLEBURN_EIGHT_STEP(Log10Avx2, "avx2,fma", log10Avx2Checked, log10ByLibraryOne)
KETTLEBURN_EIGHT_STEP(LogAvx2, "avx2,fma", logAvx2Checked, logByLibraryOne)
KETTLEBURN_EIGHT_STEP(Pow10Avx2, "avx2,fma", pow10OfEightFused, pow10ByLibraryOne)
KETTLEBURN_EIGHT_STEP(ExpAvx512, "avx512f,avx2,fma", expAvx512Checked, expByLibraryOne)
KETTLEBURN_EIGHT_STEP(Log10Avx512, "avx512f,avx2,fma", log10Avx512Checked, log10ByLibraryOne)
KETTLEBURN_EIGHT_STEP(LogAvx512, "avx512f,avx2,fma", logAvx512Checked, logByLibraryOne)
KETTLEBURN_EIGHT_STEP(Pow10Avx512, "avx512f,avx2,fma", pow10OfEightAvx512, pow10ByLibraryOne)
#undef KETTLEBURN_EIGHT_STEP

template <typename Form>
void runInEights(const float* in, float* out, int count) noexcept
{
    // Whole groups of eight come first, then one partial step: 19 values run as 8, 8 and 3. A step
    // loads its inputs before it stores any result, so in and out may be the same array, but they
    // must not overlap at an offset.
    int i = 0;
    for (; i + 8 <= count; i += 8)
        Form::eight(in + i, out + i);
    if (i < count)
        Form::some(in + i, out + i, count - i);
}

void expAvx2Array(const float* in, float* out, int count) noexcept { runInEights<ExpAvx2>(in, out, count); }
void pow10Avx2Array(const float* in, float* out, int count) noexcept { runInEights<Pow10Avx2>(in, out, count); }
void pow10Avx512Array(const float* in, float* out, int count) noexcept { runInEights<Pow10Avx512>(in, out, count); }
void log10Avx2Array(const float* in, float* out, int count) noexcept { runInEights<Log10Avx2>(in, out, count); }
void expAvx512Array(const float* in, float* out, int count) noexcept { runInEights<ExpAvx512>(in, out, count); }
void log10Avx512Array(const float* in, float* out, int count) noexcept { runInEights<Log10Avx512>(in, out, count); }
void logAvx2Array(const float* in, float* out, int count) noexcept { runInEights<LogAvx2>(in, out, count); }
void logAvx512Array(const float* in, float* out, int count) noexcept { runInEights<LogAvx512>(in, out, count); }

bool processorHasAvx512() noexcept
{
    // This is called from a static initialiser, possibly before the compiler runtime has filled in
    // its processor data, so that has to be requested first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

 #pragma GCC diagnostic pop

bool processorHasAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

using ArrayFunction = void (*)(const float*, float*, int) noexcept;

// One function for each operation, chosen as a set. All members share one type, so formOf's braced
// lists depend on this order: swapping two would still compile and return the wrong function.
struct Form
{
    ArrayFunction exp;
    ArrayFunction log10;
    ArrayFunction log;
    ArrayFunction pow10;
};

// A kernel that this processor or build cannot run falls through to the library loops instead of
// failing, so the result can be called whatever kernel was asked for.
Form formOf(Kernel kernel) noexcept
{
#if KETTLEBURN_EXACT_MATH_REPRODUCTIONS
    if (kernel == Kernel::avx512 && processorHasAvx512())
        return { expAvx512Array, log10Avx512Array, logAvx512Array, pow10Avx512Array };
    if (kernel == Kernel::avx2Fma && processorHasAvx2Fma())
        return { expAvx2Array, log10Avx2Array, logAvx2Array, pow10Avx2Array };
    if (kernel == Kernel::unfused)
        return { expUnfusedArray, log10UnfusedArray, logUnfusedArray, pow10UnfusedArray };
#endif
    (void) kernel;
    return { expByLibrary, log10ByLibrary, logByLibrary, pow10ByLibrary };
}

//==============================================================================
// The check at load: a form must give the library's bits for every value of a spread of inputs.

// Inputs every form meets first: the two where the library's two builds of exp differ (of all 2^32,
// kettleburn-exact-math-check), then some where glibc 2.36 does not round exp, log10, log or pow of
// 10 to nearest, so that a library with another algorithm, say a correctly rounded one, is caught.
constexpr std::uint32_t kTellingInputs[] {
    0xc27c65d9u, 0x4202422fu,                                                                 // the builds
    0x3c1d0010u, 0x3c571f1fu, 0x3c6cc03cu, 0x3da0e0e6u, 0x3e1219adu, 0x3f06e923u,             // exp
    0x3c009aabu, 0x3c01eef0u, 0x3c043aadu, 0x3c04d558u, 0x3c051336u, 0x3c058ef2u,             // log10
    0x3cd29d41u, 0x3e1978a0u, 0x3e1a5129u, 0x3e5a99d5u, 0x3f253d78u, 0x3f2bc3e2u,             // log
    0x3c07daafu, 0x3d4eb60eu, 0x3d9f4ec3u, 0x3e8cbf46u, 0x40216be1u, 0x40e985e9u,             // pow of 10
};

std::uint32_t nextCheckBits(std::uint32_t& state) noexcept
{
    // Unsigned arithmetic wraps at 2^32 by definition. The starting state is fixed in
    // agreesWithLibrary, so every load tests the same inputs and the choice is repeatable on one
    // machine and library.
    state = state * 1664525u + 1013904223u;
    return state;
}

template <typename Fill>
bool formAgrees(ArrayFunction form, ArrayFunction library, Fill fill) noexcept
{
    constexpr int kValues = 1024;
    float inputs[kValues], expected[kValues], actual[kValues];
    for (int round = 0; round < 16; ++round)
    {
        fill(inputs, kValues, round);
        library(inputs, expected, kValues);
        form(inputs, actual, kValues);
        // Bytes are compared, not floats, so 0 against -0 counts as a difference and equal NaN
        // bits count as a match.
        if (std::memcmp(expected, actual, sizeof(expected)) != 0)
            return false;
    }
    return true;
}

bool agreesWithLibrary(const Form& form) noexcept
{
    const Form library = formOf(Kernel::libraryCalls);
    // One generator runs through all four checks, so they draw different values from it; the
    // lambdas hold it by reference, so it must outlive them.
    std::uint32_t state = 0x6b65746cu;
    const auto fillFor = [&state](float low, float high) {
        return [&state, low, high](float* values, int n, int round) {
            int i = 0;
            if (round == 0)
                for (const std::uint32_t bits : kTellingInputs)
                    if (i < n)
                        values[i++] = std::bit_cast<float>(bits);
            for (; i < n; ++i)
            {
                // The top 24 bits fit a float exactly, so unit lies in [0, 1). Bits of 0x80000000
                // give 0.5, which for exp's range is -104 + 193 x 0.5 = -7.5.
                const std::uint32_t bits = nextCheckBits(state);
                // Every mantissa bit random; the exponent spread over the range the engines use.
                const float unit = static_cast<float>(bits >> 8) * 0x1p-24f;
                const float mantissa = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
                // Even positions spread evenly between low and high; odd ones take a mantissa in
                // [1, 2) times a power from 2^-32 to 2^31, which reaches small values an even
                // spread would hardly touch.
                values[i] = (i % 2 == 0 ? low + (high - low) * unit : mantissa * std::ldexp(1.0f, static_cast<int>(bits % 64) - 32));
            }
        };
    };
    // The ranges for exp and pow10 run past the table limits (88 and about 37.9) on both sides, so
    // the hand-over to the library is tested too. The first function that differs ends the check.
    return formAgrees(form.exp, library.exp, fillFor(-104.0f, 89.0f))
           && formAgrees(form.log10, library.log10, fillFor(0.0f, 1000.0f))
           && formAgrees(form.log, library.log, fillFor(0.0f, 1000.0f))
           && formAgrees(form.pow10, library.pow10, fillFor(-46.0f, 39.0f));
}

Kernel chooseKernel() noexcept
{
    for (const Kernel kernel : { Kernel::avx512, Kernel::avx2Fma, Kernel::unfused })
    {
        const Form form = formOf(kernel);
        // formOf returns the library loops for a kernel that cannot run. They would agree with
        // themselves and that kernel would be reported as active, so they are ruled out first.
        if (form.exp != expByLibrary && agreesWithLibrary(form))
            return kernel;
    }
    return Kernel::libraryCalls;
}

// Until the choice is made at load, every call takes the library's own path.
std::atomic<ArrayFunction> activeExp { expByLibrary };
// Constant initialisation sets these pointers before any dynamic initialiser runs, so a call made
// from another file's static initialiser already finds a valid function.
std::atomic<ArrayFunction> activeLog10 { log10ByLibrary };
std::atomic<ArrayFunction> activeLog { logByLibrary };
std::atomic<ArrayFunction> activePow10 { pow10ByLibrary };
std::atomic<Kernel> active { Kernel::libraryCalls };

// Stands after the constants and atomics it uses, since it runs the whole check while the program
// or library loads. Relaxed order is enough: the pointers are independent, and a reader that sees
// an old one still gets the library loop.
[[maybe_unused]] const bool chosenAtLoad = [] {
    const Kernel kernel = chooseKernel();
    const Form form = formOf(kernel);
    activeExp.store(form.exp, std::memory_order_relaxed);
    activeLog10.store(form.log10, std::memory_order_relaxed);
    activeLog.store(form.log, std::memory_order_relaxed);
    activePow10.store(form.pow10, std::memory_order_relaxed);
    active.store(kernel, std::memory_order_relaxed);
    return true;
}();
} // namespace

void expFloats(const float* in, float* out, int count) noexcept
{
    activeExp.load(std::memory_order_relaxed)(in, out, count);
}

void log10Floats(const float* in, float* out, int count) noexcept
{
    activeLog10.load(std::memory_order_relaxed)(in, out, count);
}

void logFloats(const float* in, float* out, int count) noexcept
{
    activeLog.load(std::memory_order_relaxed)(in, out, count);
}

void pow10Floats(const float* in, float* out, int count) noexcept
{
    activePow10.load(std::memory_order_relaxed)(in, out, count);
}

// Runs the named kernel without the agreement check, so its results may differ from the library's;
// a kernel that cannot run here gives library results.
void expFloats(Kernel kernel, const float* in, float* out, int count) noexcept { formOf(kernel).exp(in, out, count); }

void pow10Floats(Kernel kernel, const float* in, float* out, int count) noexcept
{
    formOf(kernel).pow10(in, out, count);
}

void logFloats(Kernel kernel, const float* in, float* out, int count) noexcept { formOf(kernel).log(in, out, count); }

void log10Floats(Kernel kernel, const float* in, float* out, int count) noexcept
{
    formOf(kernel).log10(in, out, count);
}

// Reads libraryCalls until the load-time choice is stored, and afterwards too when no form passed.
Kernel activeKernel() noexcept { return active.load(std::memory_order_relaxed); }
} // namespace exact_math
} // namespace brm
