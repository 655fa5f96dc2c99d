// kettleburn-drumloop: assembles a short drum loop from recorded one-shots (kick, snare and
// hi-hat of an acoustic Hydrogen kit) so the render demo runs on real drums.
//
// usage: kettleburn-drumloop -o OUT.wav [--kit DIR] [--bpm N] [--bars N] [--force]

#include "AudioWriter.h"
#include "SafeOutputFile.h"
#include "ToolError.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <map>

namespace brm
{
namespace
{
constexpr const char* kDefaultKit = "/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit";
// Each groove and fill string needs at least this many characters, because run() indexes them by
// step without looking at their length.
constexpr int kStepsPerBar = 16;
constexpr double kDefaultBpm = 120.0;
constexpr int kDefaultBars = 4;
constexpr float kTargetPeakDb = -3.0f;
constexpr double kHatJitterMs = 3.0;
constexpr float kHatVelocityJitter = 0.08f;
constexpr double kChokeFadeMs = 8.0;
// A fixed seed makes the hi-hat jitter repeat from run to run, so the same kit and options give
// the same mix.
constexpr juce::int64 kHumaniseSeed = 20240611;

/** One step sequencer row: a character per sixteenth note; '.' is a rest. */
struct Row
{
    // Together with a step character this forms the key into soundTable(). The value "hat" is also
    // compared by name in run(), which jitters just that row.
    const char* instrument;
    const char* groove; // bars 1 to n-1
    const char* fill;   // the last bar
};

// X accent, x normal, g ghost, o open hi-hat.
constexpr Row kPattern[] {
    { "kick", "X......xX.x.....", "X......xX.x.x..." },
    { "snare", "....X..g.g..X..g", "....X..g..g.XgXX" },
    { "hat", "x.x.X.x.x.x.X.xo", "x.x.X.x.x.x....." },
};

// The gain and pan are applied once in loadSound(), when the recording is read. The choke group is
// copied into every Hit that plays the sound.
struct Sound
{
    const char* file;
    float gain;
    float pan;      // -1 left .. 1 right
    int chokeGroup; // hits in the same group cut each other; 0: none
};

/** Which recording plays for an instrument and a step character. */
const std::map<std::pair<std::string, char>, Sound>& soundTable()
{
    // Built on the first call and constant from then on. '.' has no entry for any instrument, and
    // that is how run() recognises a rest.
    static const std::map<std::pair<std::string, char>, Sound> table {
        { { "kick", 'X' }, { "bassdrum-4mics-br-stereo-normal3.flac", 1.0f, 0.0f, 0 } },
        { { "kick", 'x' }, { "bassdrum-4mics-br-stereo-soft2.flac", 0.85f, 0.0f, 0 } },
        { { "snare", 'X' }, { "snare-opaque-normal-mic-normal_shot2.flac", 0.9f, -0.1f, 0 } },
        { { "snare", 'x' }, { "snare-opaque-normal-mic-normal_shot3.flac", 0.6f, -0.1f, 0 } },
        { { "snare", 'g' }, { "snare-opaque-normal-mic-normal_shot3.flac", 0.18f, -0.1f, 0 } },
        { { "hat", 'X' }, { "hihat-closed-4.flac", 0.5f, 0.35f, 1 } },
        { { "hat", 'x' }, { "hihat-closed-1.flac", 0.33f, 0.35f, 1 } },
        { { "hat", 'o' }, { "hihat-open-1.flac", 0.4f, 0.35f, 1 } },
    };
    return table;
}

struct Options
{
    juce::File output;
    juce::File kit { kDefaultKit };
    double bpm = kDefaultBpm;
    int bars = kDefaultBars;
    bool force = false;
};

// Later options override earlier ones. The output file is checked after the loop, so the options
// may come in any order.
Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option(argv[i]);
        // Advances the loop's own index, so the value is consumed here and not parsed as an option
        // on the next pass.
        auto value = [&]() -> juce::String {
            if (i + 1 >= argc)
                throw usageError((option + " needs a value").toStdString());
            return juce::String::fromUTF8(argv[++i]);
        };
        // getChildFile() returns an absolute path unchanged, so both relative and absolute names
        // work here and for --kit.
        if (option == "-o" || option == "--output")
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (option == "--kit")
            options.kit = juce::File::getCurrentWorkingDirectory().getChildFile(value());
        else if (option == "--bpm")
        {
            // Text that is no number reads as 0 and so fails the range check: "--bpm fast" is
            // refused like "--bpm 0". The same holds for --bars below.
            options.bpm = value().getDoubleValue();
            if (options.bpm < 40.0 || options.bpm > 300.0)
                throw usageError("--bpm takes 40 to 300");
        }
        else if (option == "--bars")
        {
            options.bars = value().getIntValue();
            if (options.bars < 1 || options.bars > 64)
                throw usageError("--bars takes 1 to 64");
        }
        else if (option == "--force" || option == "-f")
            options.force = true;
        else if (option == "-h" || option == "--help")
        {
            std::cout << "usage: kettleburn-drumloop -o OUT.wav [--kit DIR] [--bpm N] [--bars N] [--force]\n"
                         "Mixes kick, snare and hi-hat recordings of a Hydrogen kit (default "
                      << kDefaultKit << ") into a seamless loop, written as 24-bit WAV.\n";
            std::exit(kExitOk);
        }
        else
            throw usageError(("unknown option " + option).toStdString());
    }
    // A default-constructed File has an empty path, which here means that -o was not given.
    if (options.output == juce::File())
        throw usageError("no output file (-o OUT.wav)");
    if (! options.output.hasFileExtension(".wav"))
        throw usageError("the loop is written as WAV; name it .wav");
    if (options.output.exists() && ! options.force)
        throw usageError(
            (options.output.getFullPathName() + " already exists; use --force to replace it").toStdString());
    return options;
}

/** A recording as stereo at the loop's sample rate (mono recordings are panned). */
juce::AudioBuffer<float> loadSound(const juce::File& file, const Sound& sound, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw ioError(("cannot read the drum recording " + file.getFullPathName()).toStdString());
    // The caller starts with a rate of 0, so the first recording loaded sets the rate of the whole
    // loop and the later ones are converted to it.
    if (sampleRate <= 0.0)
        sampleRate = reader->sampleRate;

    const int channels = static_cast<int>(std::min(2u, reader->numChannels));
    juce::AudioBuffer<float> recorded(channels, static_cast<int>(reader->lengthInSamples));
    reader->read(&recorded, 0, recorded.getNumSamples(), 0, true, channels > 1);

    // Input samples per output sample. A 48 kHz recording in a 44.1 kHz loop has a ratio of about
    // 1.088, so 48000 samples shrink to about 44100.
    const double ratio = reader->sampleRate / sampleRate;
    const int length = static_cast<int>(std::ceil(recorded.getNumSamples() / ratio));
    juce::AudioBuffer<float> stereo(2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        // A mono recording has channel 0 alone, so both sides read it and the gains below place
        // it.
        const float* source = recorded.getReadPointer(std::min(ch, channels - 1));
        if (ratio == 1.0)
            stereo.copyFrom(ch, 0, source, length);
        else
        {
            // The interpolator keeps filter history between calls, so each channel needs a fresh
            // one or the left side would leak into the right.
            juce::WindowedSincInterpolator interpolator;
            interpolator.process(ratio, source, stereo.getWritePointer(ch), length, recorded.getNumSamples(), 0);
        }
    }
    // Constant-power pan on mono recordings, balance on stereo ones.
    const float angle = (sound.pan + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
    const float left = channels == 1 ? std::cos(angle) * juce::MathConstants<float>::sqrt2
                                     : std::min(1.0f, 1.0f - sound.pan);
    const float right = channels == 1 ? std::sin(angle) * juce::MathConstants<float>::sqrt2
                                      : std::min(1.0f, 1.0f + sound.pan);
    stereo.applyGain(0, 0, length, sound.gain * left);
    stereo.applyGain(1, 0, length, sound.gain * right);
    return stereo;
}

// Times are in samples from the start of the loop. The sound pointer refers to a buffer owned by
// the map in run(), which must outlive the hits. An end of -1 lets the recording ring out in full.
struct Hit
{
    const juce::AudioBuffer<float>* sound;
    juce::int64 start;
    float velocity;
    int chokeGroup;
    juce::int64 end = -1; // cut here by the next hit of its choke group
};

/** Mixes a hit into the loop; what rings past the end wraps to the start, so the loop is seamless. */
void mixHit(juce::AudioBuffer<float>& loop, const Hit& hit, int fadeSamples)
{
    const juce::int64 loopLength = loop.getNumSamples();
    const int length = hit.sound->getNumSamples();
    for (int i = 0; i < length; ++i)
    {
        float gain = hit.velocity;
        if (hit.end >= 0)
        {
            // Compares unwrapped positions, since the end of a hit cut in the next pass lies
            // beyond the loop length. With a fade of 384 samples, the gain factor is 0.25 when 96
            // samples are left, and the hit stops at 0.
            const juce::int64 left = hit.end - (hit.start + i);
            if (left <= 0)
                break;
            if (left < fadeSamples)
                gain *= float(left) / float(fadeSamples);
        }
        // In a loop of 96000 samples, sample 1500 of a hit starting at 95000 lands at 500. A sound
        // longer than the loop wraps as often as it needs to.
        const int at = static_cast<int>((hit.start + i) % loopLength);
        for (int ch = 0; ch < 2; ++ch)
            loop.addSample(ch, at, gain * hit.sound->getSample(ch, i));
    }
}

// The result multiplies the gain already baked into the recording, so a plain hi-hat hit plays at
// 0.33 * 0.8 = 0.264 before jitter.
float velocityOf(char step)
{
    switch (step)
    {
        case 'X':
            return 1.0f;
        case 'x':
            return 0.8f;
        case 'g':
            return 1.0f; // ghost notes are quiet by their sound's gain
        case 'o':
            return 1.0f;
        default:
            return 0.0f;
    }
}

int run(const Options& options)
{
    if (! options.kit.isDirectory())
        throw ioError(
            ("no drum kit at " + options.kit.getFullPathName() + " (Debian package hydrogen-drumkits)").toStdString());

    // Zero means not yet known. The table is sorted by key, so the accented hi-hat is loaded first
    // and its rate becomes the loop's rate.
    double sampleRate = 0.0;
    std::map<std::string, juce::AudioBuffer<float>> sounds;
    for (const auto& [key, sound] : soundTable())
        if (sounds.count(sound.file) == 0)
            sounds.emplace(sound.file, loadSound(options.kit.getChildFile(sound.file), sound, sampleRate));

    // A step is a quarter of a beat: 0.125 s at 120 BPM. Four bars are then 64 steps or 8 s, which
    // is 384000 samples at 48 kHz. Rounding once for the whole loop keeps step errors from adding
    // up.
    const double stepSeconds = 60.0 / options.bpm / 4.0;
    const auto loopLength = static_cast<int>(std::llround(stepSeconds * kStepsPerBar * options.bars * sampleRate));
    juce::Random humanise(kHumaniseSeed);

    std::vector<Hit> hits;
    for (int bar = 0; bar < options.bars; ++bar)
        for (int step = 0; step < kStepsPerBar; ++step)
            for (const auto& row : kPattern)
            {
                // With --bars 1 the first bar is also the last, so only the fill is heard.
                const char symbol = (bar == options.bars - 1 ? row.fill : row.groove)[step];
                const auto found = soundTable().find({ row.instrument, symbol });
                if (found == soundTable().end())
                    continue;
                double seconds = (bar * kStepsPerBar + step) * stepSeconds;
                float velocity = velocityOf(symbol);
                if (std::string(row.instrument) == "hat")
                {
                    // Shifts the hit by up to 3 ms either way. Steps are at least 50 ms long at
                    // the 300 BPM limit, so hi-hat hits stay in time order, which the choke search
                    // below relies on.
                    seconds += (humanise.nextDouble() * 2.0 - 1.0) * kHatJitterMs * 0.001;
                    velocity *= 1.0f + (humanise.nextFloat() * 2.0f - 1.0f) * kHatVelocityJitter;
                }
                // The hit on the very first step may be jittered to before zero. It is held at the
                // start, as mixHit() needs a non-negative position.
                const auto start = std::max<juce::int64>(0, std::llround(seconds * sampleRate));
                // The address stays valid because all sounds are loaded by now and the map is not
                // changed again.
                hits.push_back({ &sounds.at(found->second.file), start, velocity, found->second.chokeGroup });
            }

    // A hi-hat hit cuts the one before it, wrapping round the loop.
    for (size_t i = 0; i < hits.size(); ++i)
        if (hits[i].chokeGroup != 0)
            for (size_t k = 1; k <= hits.size(); ++k)
            {
                // Searches forward from the hit, at most once round the list. At k equal to the
                // size it meets itself and is skipped, so a lone hit of a group keeps its end of
                // -1.
                const auto& next = hits[(i + k) % hits.size()];
                if (next.chokeGroup == hits[i].chokeGroup && &next != &hits[i])
                {
                    // An index past the list means the next hit belongs to the following pass, so
                    // its start is moved on by one loop length.
                    hits[i].end = next.start + (i + k >= hits.size() ? loopLength : 0);
                    break;
                }
            }

    juce::AudioBuffer<float> loop(2, loopLength);
    loop.clear();
    const int fadeSamples = static_cast<int>(kChokeFadeMs * 0.001 * sampleRate);
    for (const auto& hit : hits)
        mixHit(loop, hit, fadeSamples);
    // The hits are summed as floats and may exceed full scale until this point. A peak of 1.6 is
    // scaled by 0.708 / 1.6, about 0.44; a silent mix is left alone to avoid dividing by zero.
    const float peak = loop.getMagnitude(0, loopLength);
    if (peak > 0.0f)
        loop.applyGain(juce::Decibels::decibelsToGain(kTargetPeakDb) / peak);

    // The inner block destroys the writer before commit() is called, because a WAV writer finishes
    // its header on destruction.
    SafeOutputFile output(options.output);
    {
        auto stream = output.createStream();
        if (stream == nullptr)
            throw ioError(("cannot write " + options.output.getFullPathName() + ": " + output.error()).toStdString());
        juce::WavAudioFormat wav;
        auto writer = createAudioWriter(wav, stream, sampleRate, 2, 24);
        if (writer == nullptr)
            throw ioError("no WAV encoder for " + std::to_string(sampleRate) + " Hz");
        if (! writer->writeFromAudioSampleBuffer(loop, 0, loopLength))
            output.fail("the encoder failed");
    }
    if (! output.commit(options.force))
        throw ioError(("cannot write " + options.output.getFullPathName() + ": " + output.error()).toStdString());

    std::cout << "drum loop " << options.output.getFullPathName() << ": " << options.bars << " bars at " << options.bpm
              << " BPM, " << juce::String(loopLength / sampleRate, 2) << " s, " << juce::String(sampleRate, 0)
              << " Hz, " << hits.size() << " hits from " << options.kit.getFileName() << std::endl;
    return kExitOk;
}
} // namespace
} // namespace brm

// The ToolError carries the exit code, so the helpers that throw it decide what the shell sees.
int main(int argc, char** argv)
{
    using namespace brm;
    try
    {
        return run(parseOptions(argc, argv));
    }
    catch (const ToolError& error)
    {
        std::cerr << "kettleburn-drumloop: " << error.what() << std::endl;
        return error.exitCode;
    }
}
