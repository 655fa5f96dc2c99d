// Compares two renders written as raw little-endian float32 (interleaved stereo) sample by
// sample: the same DSP built for two platforms must agree to within float rounding.
//
// usage: kettleburn-compare-float32 <expected.f32> <actual.f32> [--tolerance=ABS] [--rms-tolerance=ABS]
// Exit code 0 when both have the same length, every sample is within the tolerance and the
// RMS of the difference is within the RMS tolerance.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace brm
{
namespace
{
// glibc and the MinGW/Windows runtime round log10f, powf and expf differently by an ulp now
// and then (log10f in about a quarter of all inputs); the compressors' level detectors and
// envelopes carry such differences along. Measured with Drum Slam at "Bus Slam" settings:
// largest 8.5e-5 (-81 dBFS), RMS 7.6e-6 (-102 dBFS). A wrong coefficient, a missed
// parameter or a different block flow shows far above these bounds.
constexpr double kDefaultToleranceAbs = 2.5e-4;
constexpr double kDefaultRmsToleranceAbs = 3.0e-5;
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

double toDb(double value) { return value > 0.0 ? 20.0 * std::log10(value) : -999.0; }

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
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    if (argc < 3)
    {
        std::cerr
            << "usage: kettleburn-compare-float32 <expected.f32> <actual.f32> [--tolerance=ABS] [--rms-tolerance=ABS]"
            << std::endl;
        return 2;
    }
    double toleranceAbs = kDefaultToleranceAbs;
    double rmsToleranceAbs = kDefaultRmsToleranceAbs;
    for (int i = 3; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--tolerance=", 0) == 0)
            toleranceAbs = std::stod(arg.substr(12));
        else if (arg.rfind("--rms-tolerance=", 0) == 0)
            rmsToleranceAbs = std::stod(arg.substr(16));
    }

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
    std::cout << "Largest difference: " << result.maxDifference << " (" << toDb(result.maxDifference)
              << " dBFS) at frame " << result.maxDifferenceIndex / kChannels << ", channel "
              << result.maxDifferenceIndex % kChannels << std::endl;
    std::cout << "RMS difference: " << rmsDifference << " (" << toDb(rmsDifference) << " dBFS); expected peak "
              << result.expectedPeak << " (" << toDb(result.expectedPeak) << " dBFS)" << std::endl;
    std::cout << "Samples beyond " << toleranceAbs << ": " << result.outsideTolerance << std::endl;

    if (! result.finite)
        std::cout << "FAIL  a render holds a NaN or an infinity" << std::endl;
    if (result.outsideTolerance > 0)
        std::cout << "FAIL  samples differ by more than " << toleranceAbs << std::endl;
    if (! (rmsDifference <= rmsToleranceAbs))
        std::cout << "FAIL  the RMS difference exceeds " << rmsToleranceAbs << std::endl;
    const bool ok = result.finite && result.outsideTolerance == 0 && rmsDifference <= rmsToleranceAbs;
    if (ok)
        std::cout << "ok    the renders match within " << toleranceAbs << " (RMS within " << rmsToleranceAbs << ")"
                  << std::endl;
    return ok ? 0 : 1;
}
