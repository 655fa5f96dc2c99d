#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace brm
{
/** Opens an encoder on the stream. The writer takes the stream over; when no writer can be
    made, the stream stays with the caller. The one place that knows JUCE 7's and JUCE 8's
    writer interfaces. */
inline std::unique_ptr<juce::AudioFormatWriter> createAudioWriter(juce::AudioFormat& format,
                                                                  std::unique_ptr<juce::OutputStream>& stream,
                                                                  double sampleRate, int numChannels, int bitsPerSample,
                                                                  int qualityOptionIndex = 0)
{
#if JUCE_MAJOR_VERSION >= 8
    const auto options = juce::AudioFormatWriterOptions {}
                             .withSampleRate(sampleRate)
                             .withNumChannels(numChannels)
                             .withBitsPerSample(bitsPerSample)
                             .withQualityOptionIndex(qualityOptionIndex);
    return format.createWriterFor(stream, options);
#else
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned int>(numChannels), bitsPerSample, {}, qualityOptionIndex));
    if (writer != nullptr)
        stream.release();
    return writer;
#endif
}
} // namespace brm
