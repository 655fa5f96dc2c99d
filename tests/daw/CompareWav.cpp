// Compares a host's render of the drum loop with the render tool's for the same settings.
//
// usage: kettleburn-compare-wav <dry.wav> <expected.wav> <actual.wav> [--expect-offset=N]
//            [--search=N] [--tolerance=ABS] [--rms-tolerance=ABS]
//        kettleburn-compare-wav --info=<file.wav>      prints the file's length in frames and its rate
// The actual render is aligned with the expected one at the offset (samples, actual later than
// expected when positive) that matches best within +-search; the check passes when that
// offset is the expected one, both renders are finite, the expected render is shaped (differs
// from the dry input) and every sample of the overlap agrees within the tolerances.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <limits>

namespace brm
{
namespace
{
// Host and render tool run the same code on the same samples; what differs is the host's block
// sizes, its gain and panner stages at unity and its float WAV writer. Measured with Ardour 7
// (VST3 and LV2, "Full Slam"): bit-identical. The bounds leave room for a host's unity gain
// that is a float near 1; a wrong preset, a missed parameter or a latency misalignment differs
// by orders of magnitude more.
constexpr double kDefaultToleranceAbs = 1.0e-5;
constexpr double kDefaultRmsToleranceAbs = 1.0e-6;
// Shaped: the preset must change the drums by more than -40 dB relative to their energy.
constexpr double kShapedEnergyRatio = 1.0e-4;

std::unique_ptr<juce::AudioBuffer<float>> readWav(const juce::String& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(juce::File::getCurrentWorkingDirectory().getChildFile(path)));
    if (reader == nullptr)
    {
        std::cout << "cannot read " << path << std::endl;
        return {};
    }
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(static_cast<int>(reader->numChannels),
                                                             static_cast<int>(reader->lengthInSamples));
    reader->read(buffer.get(), 0, buffer->getNumSamples(), 0, true, true);
    return buffer;
}

bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite(buffer.getSample(ch, i)))
                return false;
    return true;
}

struct Difference
{
    double maxAbs = 0.0;
    double rms = 0.0;
    int frames = 0;
};

/** actual[i + offset] against expected[i] over the frames both have. */
Difference difference(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual, int offset)
{
    Difference d;
    const int channels = std::min(expected.getNumChannels(), actual.getNumChannels());
    const int first = std::max(0, -offset);
    const int last = std::min(expected.getNumSamples(), actual.getNumSamples() - offset);
    double energy = 0.0;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = first; i < last; ++i)
        {
            const double e = double(actual.getSample(ch, i + offset)) - double(expected.getSample(ch, i));
            d.maxAbs = std::max(d.maxAbs, std::abs(e));
            energy += e * e;
        }
    d.frames = std::max(0, last - first);
    d.rms = d.frames > 0 ? std::sqrt(energy / (double(d.frames) * channels)) : std::numeric_limits<double>::infinity();
    return d;
}

double energy(const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += double(buffer.getSample(ch, i)) * buffer.getSample(ch, i);
    return sum;
}

double toDb(double value) { return value > 0.0 ? 20.0 * std::log10(value) : -999.0; }
} // namespace
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    juce::ArgumentList args(argc, argv);
    if (args.containsOption("--info"))
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
            juce::File::getCurrentWorkingDirectory().getChildFile(args.getValueForOption("--info"))));
        if (reader == nullptr)
            return 2;
        std::cout << reader->lengthInSamples << " " << juce::roundToInt(reader->sampleRate) << std::endl;
        return 0;
    }
    if (args.size() < 3)
    {
        std::cout
            << "usage: kettleburn-compare-wav <dry.wav> <expected.wav> <actual.wav> [--expect-offset=N] [--search=N] "
               "[--tolerance=ABS] [--rms-tolerance=ABS]"
            << std::endl;
        return 1;
    }
    const auto dry = readWav(args[0].text);
    const auto expected = readWav(args[1].text);
    const auto actual = readWav(args[2].text);
    if (dry == nullptr || expected == nullptr || actual == nullptr)
        return 2;
    const auto option = [&](const char* name, double fallback) {
        return args.containsOption(name) ? args.getValueForOption(name).getDoubleValue() : fallback;
    };
    const int expectedOffset = static_cast<int>(option("--expect-offset", 0));
    const int search = static_cast<int>(option("--search", 2048));
    const double tolerance = option("--tolerance", kDefaultToleranceAbs);
    const double rmsTolerance = option("--rms-tolerance", kDefaultRmsToleranceAbs);

    int failures = 0;
    const auto check = [&](bool ok, const juce::String& what) {
        std::cout << (ok ? "ok    " : "FAIL  ") << what << std::endl;
        failures += ok ? 0 : 1;
    };

    check(allFinite(*expected) && allFinite(*actual), "both renders are finite");
    const auto shaping = difference(*dry, *expected, 0);
    const double shapedRatio = shaping.rms * shaping.rms * shaping.frames * dry->getNumChannels()
                               / std::max(energy(*dry), 1e-30);
    check(shapedRatio > kShapedEnergyRatio, "the settings shape the drums (difference "
                                                + juce::String(toDb(shapedRatio) / 2.0, 1)
                                                + " dB against the dry energy)");

    int bestOffset = 0;
    Difference best;
    best.rms = std::numeric_limits<double>::infinity();
    for (int offset = -search; offset <= search; ++offset)
    {
        const auto d = difference(*expected, *actual, offset);
        if (d.frames > expected->getNumSamples() / 2 && d.rms < best.rms)
        {
            best = d;
            bestOffset = offset;
        }
    }
    std::cout << "Frames: expected " << expected->getNumSamples() << ", actual " << actual->getNumSamples()
              << std::endl;
    std::cout << "Best alignment: offset " << bestOffset << " samples; largest difference " << best.maxAbs << " ("
              << toDb(best.maxAbs) << " dBFS), RMS " << best.rms << " (" << toDb(best.rms) << " dBFS) over "
              << best.frames << " frames" << std::endl;
    check(bestOffset == expectedOffset, "offset is " + juce::String(expectedOffset) + " samples");
    check(best.frames >= expected->getNumSamples() - std::abs(expectedOffset), "the renders overlap in full");
    check(best.maxAbs <= tolerance, "largest difference within " + juce::String(tolerance));
    check(best.rms <= rmsTolerance, "RMS difference within " + juce::String(rmsTolerance));
    return failures == 0 ? 0 : 1;
}
