// Compares two renders written as raw little-endian float32 (interleaved stereo) sample by
// sample: the same DSP built for two platforms must agree to within float rounding.
//
// usage: kettleburn-compare-float32 <expected.f32> <actual.f32> [--tolerance=ABS]
// Exit code 0 when both have the same length and every sample is within the tolerance.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Float rounding for signals within +-1, after a few thousand arithmetic steps per sample.
constexpr double kDefaultToleranceAbs = 1.0e-5;
constexpr int kChannels = 2;

bool readFloats(const char* path, std::vector<float>& samples)
{
    std::ifstream in(path, std::ios::binary);
    if (! in)
        return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % sizeof(float) != 0)
        return false;
    samples.resize(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return true;
}

double toDb(double value)
{
    return value > 0.0 ? 20.0 * std::log10(value) : -999.0;
}

struct Comparison
{
    double maxDifference = 0.0;
    size_t maxDifferenceIndex = 0;
    double differenceEnergy = 0.0;
    double expectedPeak = 0.0;
    size_t identical = 0;
    size_t outsideTolerance = 0;
    bool finite = true;
};

Comparison compare(const std::vector<float>& expected, const std::vector<float>& actual, double toleranceAbs)
{
    Comparison result;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const double e = expected[i];
        const double a = actual[i];
        result.finite = result.finite && std::isfinite(e) && std::isfinite(a);
        const double difference = std::abs(a - e);
        result.expectedPeak = std::max(result.expectedPeak, std::abs(e));
        result.differenceEnergy += difference * difference;
        if (expected[i] == actual[i])
            ++result.identical;
        if (! (difference <= toleranceAbs))
            ++result.outsideTolerance;
        if (difference > result.maxDifference)
        {
            result.maxDifference = difference;
            result.maxDifferenceIndex = i;
        }
    }
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: kettleburn-compare-float32 <expected.f32> <actual.f32> [--tolerance=ABS]" << std::endl;
        return 2;
    }
    double toleranceAbs = kDefaultToleranceAbs;
    for (int i = 3; i < argc; ++i)
        if (std::strncmp(argv[i], "--tolerance=", 12) == 0)
            toleranceAbs = std::stod(argv[i] + 12);

    std::vector<float> expected, actual;
    if (! readFloats(argv[1], expected) || ! readFloats(argv[2], actual))
    {
        std::cerr << "cannot read the renders " << argv[1] << " and " << argv[2] << std::endl;
        return 2;
    }
    std::cout << "Frames: " << expected.size() / kChannels << " expected, " << actual.size() / kChannels << " actual"
              << std::endl;
    if (expected.empty() || expected.size() != actual.size())
    {
        std::cout << "FAIL  the renders differ in length" << std::endl;
        return 1;
    }

    const auto result = compare(expected, actual, toleranceAbs);
    const double rmsDifference = std::sqrt(result.differenceEnergy / double(expected.size()));
    std::cout << "Identical samples: " << result.identical << " of " << expected.size() << std::endl;
    std::cout << "Largest difference: " << result.maxDifference << " (" << toDb(result.maxDifference) << " dBFS) at frame "
              << result.maxDifferenceIndex / kChannels << ", channel " << result.maxDifferenceIndex % kChannels << std::endl;
    std::cout << "RMS difference: " << rmsDifference << " (" << toDb(rmsDifference) << " dBFS); expected peak "
              << result.expectedPeak << " (" << toDb(result.expectedPeak) << " dBFS)" << std::endl;
    std::cout << "Samples beyond " << toleranceAbs << ": " << result.outsideTolerance << std::endl;

    const bool ok = result.finite && result.outsideTolerance == 0;
    std::cout << (ok ? "ok    the renders match within " : "FAIL  the renders differ by more than ") << toleranceAbs
              << std::endl;
    return ok ? 0 : 1;
}
