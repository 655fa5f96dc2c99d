/*
 * Renders audio files through the plugin's processor offline, several at a time, and gathers
 * levels, gain range and plot data on the way. checkInput() vets a target and notes its size; each
 * RenderJob then opens the input again, sets up a processor of its own and feeds it block by
 * block. What comes out is cut to the wanted window, measured, and written through a file that is
 * committed only at the end. Failures end up as text in the job's result instead of leaving the
 * worker thread. renderAll() shares the jobs among threads, which have only the job counter and
 * the cancel flag in common.
 */
#include "RenderJob.h"

#include "AudioInput.h"
#include "AudioWriter.h"
#include "SafeOutputFile.h"
#include "WaveformPlot.h"
#include "dsp/FloatCompare.h"
#include "plugin/KettleburnProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace brm
{
namespace
{
// Also the block size the processor is prepared for in random mode, so no drawn block can exceed
// it.
constexpr int kRandomBlockMax = 1024;
constexpr juce::int64 kRandomBlockSeed = 0x4b65747462726e; // fixed, so random-block renders repeat
constexpr int kFlacCompressionLevel = 5;
// Beyond any converter; far larger header rates overflow the output writer's byte-rate field.
constexpr double kMaxSampleRate = 768000.0;

/** The processor takes a non-finite input sample as silence; levels and plots do the same. */
float finiteOrZero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

juce::String framesText(juce::int64 frames) { return juce::String(frames) + (frames == 1 ? " frame" : " frames"); }

juce::String shortFileMessage(const juce::File& input, const juce::String& what, juce::int64 claimed, juce::int64 held)
{
    return "cannot render " + input.getFullPathName() + ": " + what + ": its header states " + framesText(claimed)
           + " but it holds " + juce::String(held);
}

/** Takes the stream over only when the encoder could be created. */
std::unique_ptr<juce::AudioFormatWriter> createWriter(OutputFormat format, std::unique_ptr<juce::OutputStream>& stream,
                                                      double sampleRate)
{
    constexpr int kOutputChannels = 2;
    if (format == OutputFormat::flac)
    {
#if JUCE_USE_FLAC
        juce::FlacAudioFormat flac;
        return createAudioWriter(flac, stream, sampleRate, kOutputChannels, 24, kFlacCompressionLevel);
#else
        // An empty pointer makes render() report that there is no encoder, as it does for a rate
        // the encoder refuses.
        return {};
#endif
    }
    juce::WavAudioFormat wav;
    return createAudioWriter(wav, stream, sampleRate, kOutputChannels, format == OutputFormat::floatWav ? 32 : 24);
}

juce::int64 countBeyondFullScale(const juce::AudioBuffer<float>& buffer, int start, int count)
{
    juce::int64 clipped = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* samples = buffer.getReadPointer(ch, start);
        // Exactly 1.0 is not counted. A NaN compares false and is not counted either; LevelStats
        // counts those apart.
        for (int i = 0; i < count; ++i)
            clipped += std::abs(samples[i]) > 1.0f ? 1 : 0;
    }
    return clipped;
}
} // namespace

void LevelStats::add(const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = finiteOrZero(samples[i]);
        // The cleaned sample differs from the original only when that was NaN or infinite, so this
        // comparison counts the non-finite ones.
        nonFinite += ! exactlyEqual(x, samples[i]) ? 1 : 0;
        peak = std::max(peak, std::abs(x));
        // Squares are summed in double, because a float total would start to drop small samples in
        // a long file.
        sumOfSquares += double(x) * double(x);
    }
    count += numSamples;
}

void PlotTrace::reset(int numColumns, juce::int64 frames)
{
    // At least one column and one frame, so columnOf() neither divides by zero nor returns an
    // index into an empty list.
    columns.assign(static_cast<size_t>(std::max(1, numColumns)), Column {});
    totalFrames = std::max<juce::int64>(1, frames);
}

int PlotTrace::columnOf(juce::int64 frame) const noexcept
{
    // With 800 columns over 48000 frames, frame 24000 falls in column 400 and frame 47999 in 799.
    // The clamp keeps frames outside the range in the first or last column.
    const auto column = frame * static_cast<juce::int64>(columns.size()) / totalFrames;
    return static_cast<int>(std::clamp<juce::int64>(column, 0, static_cast<juce::int64>(columns.size()) - 1));
}

// Returns an empty string when the input can be rendered, and otherwise the message to show. The
// size is stored before anything is read, so render() can tell whether the file has shrunk since.
juce::String checkInput(RenderTarget& target)
{
    const auto& input = target.input;
    target.checkedInputBytes = input.getSize();
    if (input.isDirectory())
        return "cannot read " + input.getFullPathName() + ": it is a folder, not an audio file";
    if (! input.existsAsFile())
        return "cannot read " + input.getFullPathName() + ": no such file";
    AudioInput audio(input);
    if (! audio.isOpen())
    {
        const auto why = AudioInput::describeUnsupported(input);
        return "cannot read " + input.getFullPathName() + ": "
               + (why.isNotEmpty() ? why : juce::String("not a supported audio file (WAV, AIFF, FLAC or Ogg)"));
    }
    const auto& reader = audio.getReader();
    if (reader.numChannels < 1 || reader.numChannels > 2)
        return "cannot render " + input.getFullPathName() + ": it has " + juce::String(reader.numChannels)
               + " channels; mono or stereo only";
    // WAV and AIFF headers can state any sample size; the readers handle these four.
    const bool uncompressed = ! reader.getFormatName().containsIgnoreCase("flac");
    if (uncompressed && reader.bitsPerSample != 8 && reader.bitsPerSample != 16 && reader.bitsPerSample != 24
        && reader.bitsPerSample != 32)
        return "cannot read " + input.getFullPathName() + ": samples of " + juce::String(reader.bitsPerSample)
               + " bits are not supported (8, 16, 24 or 32)";
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (! (reader.sampleRate > 0.0))
        return "cannot render " + input.getFullPathName() + ": no valid sample rate";
    if (reader.sampleRate > kMaxSampleRate)
        return "cannot render " + input.getFullPathName() + ": its sample rate of " + juce::String(reader.sampleRate, 0)
               + " Hz is above " + juce::String(kMaxSampleRate, 0) + " Hz";
    if (const auto held = audio.countFramesHeld(); held < audio.claimedFrames())
        return shortFileMessage(input, "the file is cut short", audio.claimedFrames(), held);
    return {};
}

RenderJob::RenderJob(RenderTarget renderTarget, const RenderSettings& renderSettings)
    : target(std::move(renderTarget)), settings(renderSettings)
{}

// An exception leaving a worker thread would end the whole program, so it becomes the job's error
// text. The finished flag is set last, when the result is complete, whether the job succeeded,
// failed or was cancelled.
void RenderJob::run(const std::atomic<bool>& cancel)
{
    started = true;
    try
    {
        render(cancel);
    }
    catch (const std::exception& e)
    {
        result.ok = false;
        result.error = "rendering " + target.input.getFileName() + " failed: " + e.what();
    }
    progressValue = 1.0f;
    finished = true;
}

void RenderJob::render(const std::atomic<bool>& cancel)
{
    // Returns nothing, so that "return fail(...)" can record the error and leave render() in one
    // statement.
    auto fail = [&](const juce::String& message) {
        result.ok = false;
        result.error = message;
    };

    AudioInput audio(target.input);
    if (! audio.isOpen())
        return fail("cannot read " + target.input.getFullPathName());
    const auto* reader = &audio.getReader();
    const int channels = static_cast<int>(reader->numChannels);
    result.sampleRate = reader->sampleRate;
    result.inputChannels = channels;
    result.inputFrames = reader->lengthInSamples;
    // From here on AudioInput::read notices a shrinking file; before, only the checked size tells.
    if (target.input.getSize() < target.checkedInputBytes)
        return fail(shortFileMessage(target.input, "the file shrank while rendering", result.inputFrames,
                                     audio.countFramesHeld()));

    // Each job has its own processor, so no audio state crosses threads. The saved state goes in
    // before the layout and prepareToPlay(), and latency and tail are read after both, so they
    // reflect these settings.
    auto processor = std::make_unique<KettleburnProcessor>();
    processor->setStateInformation(settings.state.getData(), static_cast<int>(settings.state.getSize()));
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    if (! processor->setBusesLayout(layout))
        return fail("the processor refuses " + juce::String(channels) + " input channels");

    const int maxBlock = settings.randomBlocks ? kRandomBlockMax : settings.blockSize;
    processor->setRateAndBufferSizeDetails(result.sampleRate, maxBlock);
    processor->prepareToPlay(result.sampleRate, maxBlock);

    result.latencySamples = processor->getLatencySamples();
    // The tail is a minimum length; the epsilon keeps 0.17 s at 48 kHz at 8160 frames, not 8161.
    constexpr double kFrameEpsilon = 1.0e-6;
    result.tailFrames = settings.tail ? static_cast<juce::int64>(
                            std::ceil(processor->getTailLengthSeconds() * result.sampleRate - kFrameEpsilon))
                                      : 0;
    result.outputFrames = result.inputFrames + result.tailFrames;
    // Compensation renders the latency's worth of extra silence and drops as much from the start.
    const juce::int64 skip = settings.compensateLatency ? result.latencySamples : 0;
    const juce::int64 totalFrames = result.outputFrames + skip;
    const bool tracing = target.plot != juce::File();
    if (tracing)
        trace.reset(plotColumns(), result.outputFrames);

    // Declared before the stream and the writer, so on an early return it is destroyed after them.
    SafeOutputFile outputFile(target.output);
    auto stream = outputFile.createStream();
    if (stream == nullptr)
        return fail("cannot write " + target.output.getFullPathName() + ": " + outputFile.error());
    auto writer = createWriter(settings.format, stream, result.sampleRate);
    if (writer == nullptr)
        return fail("cannot write " + target.output.getFullPathName() + ": no " + formatDescription(settings.format)
                    + " encoder for " + juce::String(result.sampleRate) + " Hz");

    juce::AudioBuffer<float> buffer(2, maxBlock);
    juce::MidiBuffer midi;
    juce::Random random(kRandomBlockSeed);
    const bool integerFormat = settings.format != OutputFormat::floatWav;

    for (juce::int64 position = 0; position < totalFrames;)
    {
        if (cancel.load())
            return fail("cancelled");
        // The upper end of the range is exclusive, so this draws 1 to 1024 frames.
        const int wanted = settings.randomBlocks ? random.nextInt(juce::Range<int>(1, kRandomBlockMax + 1))
                                                 : settings.blockSize;
        const int n = static_cast<int>(std::min<juce::int64>(wanted, totalFrames - position));
        // The buffer was allocated for the largest block, and the last argument keeps that memory,
        // so changing the size does not allocate again.
        buffer.setSize(2, n, false, false, true);
        // Clearing provides the silence for the tail, for the rest of a block that runs past the
        // input, and for the second channel of a mono file.
        buffer.clear();

        // With 1000 input frames and blocks of 256, the block at 768 takes 232 frames. Later
        // blocks would give a negative number and are held at 0.
        const int fromInput = static_cast<int>(std::clamp<juce::int64>(result.inputFrames - position, 0, n));
        if (fromInput > 0)
        {
            if (! audio.read(buffer, position, fromInput))
                return fail(shortFileMessage(target.input, "the file shrank while rendering", result.inputFrames,
                                             audio.countFramesHeld()));
            // Input has to be measured here, because processBlock() writes its output over the
            // same buffer.
            for (int ch = 0; ch < channels; ++ch)
                result.input.add(buffer.getReadPointer(ch), fromInput);
            if (tracing)
                for (int i = 0; i < fromInput; ++i)
                {
                    auto& column = trace.columns[static_cast<size_t>(trace.columnOf(position + i))];
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        const float x = finiteOrZero(buffer.getSample(ch, i));
                        column.inputMin = std::min(column.inputMin, x);
                        column.inputMax = std::max(column.inputMax, x);
                        column.inputSquares += double(x) * double(x);
                        ++column.inputCount;
                    }
                }
        }

        processor->processBlock(buffer, midi);

        const auto [lowDb, highDb] = processor->getView().takeGainChange();
        result.gainMinDb = std::min(result.gainMinDb, lowDb);
        result.gainMaxDb = std::max(result.gainMaxDb, highDb);

        // The part of this block that belongs in the output. With a skip of 64 and a block of 512
        // at position 0, frames 64 to 511 are kept; a block that lies wholly in the skipped
        // stretch leaves last at or below first.
        const juce::int64 first = std::max(position, skip);
        const juce::int64 last = std::min(position + n, skip + result.outputFrames);
        if (tracing && last > first)
            for (int c = trace.columnOf(first - skip); c <= trace.columnOf(last - 1 - skip); ++c)
            {
                auto& column = trace.columns[static_cast<size_t>(c)];
                // The first pair replaces the column's initial values instead of merging with
                // them, so a default cannot pass for a measured gain.
                column.gainMinDb = column.hasGain ? std::min(column.gainMinDb, lowDb) : lowDb;
                column.gainMaxDb = column.hasGain ? std::max(column.gainMaxDb, highDb) : highDb;
                column.hasGain = true;
            }
        if (last > first)
        {
            const int offset = static_cast<int>(first - position);
            const int count = static_cast<int>(last - first);
            // A failure is noted and ends the loop; the message is built after the writer has been
            // closed.
            if (! writer->writeFromAudioSampleBuffer(buffer, offset, count))
                outputFile.fail("the encoder failed");
            if (outputFile.failed())
                break;
            for (int ch = 0; ch < 2; ++ch)
                result.output.add(buffer.getReadPointer(ch, offset), count);
            // Float output can hold values beyond full scale. The integer formats cannot, so only
            // for them are such samples counted as clipped.
            if (integerFormat)
                result.clippedSamples += countBeyondFullScale(buffer, offset, count);
            if (tracing)
                for (int i = 0; i < count; ++i)
                {
                    // The skip is taken off again, so the plot's columns follow frames of the
                    // output file and not of the render.
                    auto& column = trace.columns[static_cast<size_t>(trace.columnOf(first - skip + i))];
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const float y = finiteOrZero(buffer.getSample(ch, offset + i));
                        column.outputMin = std::min(column.outputMin, y);
                        column.outputMax = std::max(column.outputMax, y);
                        column.outputSquares += double(y) * double(y);
                        ++column.outputCount;
                    }
                }
        }

        position += n;
        // Relaxed order is enough, as the number only shows progress and no other data is read on
        // the strength of it.
        progressValue.store(float(double(position) / double(totalFrames)), std::memory_order_relaxed);
    }

    writer.reset(); // completes the header
    // The file is committed only after the writer is gone, since until then the header may be
    // incomplete.
    if (outputFile.failed() || ! outputFile.commit(settings.force))
        return fail("cannot write " + target.output.getFullPathName() + ": "
                    + (outputFile.error().isNotEmpty() ? outputFile.error() : juce::String("write failed")));

    // The audio file is already in place here, so a plot that cannot be written fails the job but
    // leaves the rendered audio.
    if (tracing)
    {
        PlotCaption caption;
        caption.title = target.input.getFileName();
        caption.settings = settings.description;
        caption.result = &result;
        // Zero stands for random block sizes in the caption.
        caption.blockSize = settings.randomBlocks ? 0 : settings.blockSize;
        caption.compensated = settings.compensateLatency;
        const auto error = writePlot(trace, caption, target.plot, settings.force);
        if (error.isNotEmpty())
            return fail(error);
        result.plotWritten = true;
    }
    result.ok = true;
}

void renderAll(std::vector<std::unique_ptr<RenderJob>>& jobs, int numThreads, const std::atomic<bool>& cancel)
{
    std::atomic<size_t> nextJob { 0 };
    auto work = [&] {
        // The atomic increment hands each index to one worker. After a cancel the remaining jobs
        // are still started, but stop at the check in render()'s block loop.
        for (size_t i = nextJob++; i < jobs.size(); i = nextJob++)
            jobs[i]->run(cancel);
    };
    std::vector<std::thread> workers;
    // Eight threads for three jobs become three, and a count of zero becomes one. With no jobs a
    // single worker starts and ends at once.
    const int count = std::clamp(numThreads, 1, static_cast<int>(std::max<size_t>(1, jobs.size())));
    for (int t = 0; t < count; ++t)
        workers.emplace_back(work);
    // The workers use nextJob and the lambda by reference, so all must have ended before this
    // function returns.
    for (auto& worker : workers)
        worker.join();
}
} // namespace brm
