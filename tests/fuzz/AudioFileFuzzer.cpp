// The render tool's input reading on arbitrary bytes as a WAV, AIFF or FLAC file: a clean
// error, or finite output and never more frames than the file holds.

#include "AudioInput.h"
#include "FuzzChecks.h"
#include "RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

namespace brm
{
namespace
{
const char* const kExtensions[] = { ".wav", ".aiff", ".flac" };
// A few hundred FLAC bytes can hold hours of constant audio, which the tool renders as it
// should; the fuzzer looks at the reading, so it renders no more than this.
constexpr juce::int64 kMaxFramesRendered = 1 << 18;

struct Workspace
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("kettleburn-audio-file-fuzzer-" + juce::String(getpid()));
    RenderSettings settings;

    Workspace()
    {
        folder.createDirectory();
        KettleburnProcessor fresh;
        fresh.getStateInformation(settings.state);
        settings.force = true;
    }
    ~Workspace() { folder.deleteRecursively(); }
};

/** The most frames the file's bytes can hold when its format stores samples uncompressed. */
juce::int64 uncompressedFrameLimit(const juce::File& file, size_t size)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->getFormatName().containsIgnoreCase("flac") || reader->bitsPerSample < 8
        || reader->numChannels < 1)
        return std::numeric_limits<juce::int64>::max();
    const auto bytesPerFrame = static_cast<juce::int64>(reader->bitsPerSample / 8) * reader->numChannels;
    return static_cast<juce::int64>(size) / bytesPerFrame;
}
} // namespace
} // namespace brm

// libFuzzer's entry point; it declares no header of its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace brm;
    static Workspace workspace;
    if (size == 0)
        return -1;
    // The first byte picks the extension, so one corpus covers the three readers.
    const juce::String extension = kExtensions[data[0] % 3];
    const auto input = workspace.folder.getChildFile("input" + extension);
    if (! input.replaceWithData(data + 1, size - 1))
        return -1;

    RenderTarget target { input, workspace.folder.getChildFile("output.wav"), {} };
    if (checkInput(target).isNotEmpty())
        return 0; // refused with a message: the clean error
    if (AudioInput(input).claimedFrames() > kMaxFramesRendered)
        return 0;
    RenderJob job(target, workspace.settings);
    std::atomic<bool> cancel { false };
    job.run(cancel);
    const auto& result = job.getResult();
    if (! result.ok)
    {
        if (result.error.isEmpty())
            fuzz_checks::fail("render failed without a message", input.getFileName());
        return 0;
    }
    if (! std::isfinite(result.output.peak) || ! std::isfinite(result.output.sumOfSquares))
        fuzz_checks::fail("non-finite output from", input.getFileName());
    if (result.inputFrames > uncompressedFrameLimit(input, size - 1))
        fuzz_checks::fail("more frames than the file holds:", juce::String(result.inputFrames));
    return 0;
}
