#pragma once

// A short loop built from Debian's hydrogen-drumkits recordings (kick, snare, hi-hat), for
// tests that want real drums. Falls back to synthetic bursts when the package is missing.

#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace brm
{
namespace recorded_drums
{
inline const char* kKitFolder = "/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit";

struct Loop
{
    test_signals::Stereo audio;
    double sampleRate = 48000.0;
    bool recorded = false;
};

inline bool addSample(juce::AudioFormatManager& formats, const juce::String& name, test_signals::Stereo& out,
                      double& rate, size_t at, float gain)
{
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(kKitFolder).getChildFile(name)));
    if (reader == nullptr)
        return false;
    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer(2, int(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    const int right = reader->numChannels > 1 ? 1 : 0;
    for (int i = 0; i < buffer.getNumSamples() && at + size_t(i) < out.size(); ++i)
    {
        out.left[at + size_t(i)] += gain * buffer.getSample(0, i);
        out.right[at + size_t(i)] += gain * buffer.getSample(right, i);
    }
    return true;
}

/** Two bars of kick, snare and hats at 120 bpm (about 4 s). */
inline Loop load()
{
    Loop loop;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double rate = 44100.0;
    const size_t eighth = 11025; // at 44.1 kHz; the kit's rate is read below
    loop.audio = test_signals::Stereo(16 * eighth + 44100);
    bool ok = true;
    for (int step = 0; step < 16 && ok; ++step)
    {
        const size_t at = size_t(step) * eighth;
        ok = addSample(formats, "hihat-closed-1.flac", loop.audio, rate, at, 0.5f);
        if (ok && step % 4 == 0)
            ok = addSample(formats, "bassdrum-4mics-br-stereo-normal3.flac", loop.audio, rate, at, 0.9f);
        if (ok && step % 4 == 2)
            ok = addSample(formats, "snare-opaque-normal-mic-normal_shot2.flac", loop.audio, rate, at, 0.8f);
    }
    if (ok)
    {
        loop.sampleRate = rate;
        loop.recorded = true;
        return loop;
    }
    loop.audio = test_signals::drumBursts(192000, 48000.0, 12000, 0.8f);
    loop.sampleRate = 48000.0;
    return loop;
}
} // namespace recorded_drums
} // namespace brm
