// End-to-end runs of kettleburn-render (and kettleburn-drumloop) as a user runs them: small
// files written by the tests, the tool started as a child process, its outputs read back.

#include "tools/render/AudioWriter.h"
#include "tools/signals/TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#if ! JUCE_WINDOWS
 #include <spawn.h>
 #include <sys/wait.h>
 #include <unistd.h>
// POSIX leaves it to the program to declare this variable. RunningRender passes it to
// posix_spawn() so that the child inherits the environment of the test.
extern char** environ;
#endif

namespace brm
{
namespace
{
using test_signals::Stereo;

// The tool paths are macros supplied by the build, so the tests start the binaries of the same
// build tree.
const juce::File kRenderTool { KETTLEBURN_RENDER_TOOL };
const juce::File kDrumLoopTool { KETTLEBURN_DRUMLOOP_TOOL };
// Recorded drums from an optional system package; the tests that need them skip themselves when it
// is absent.
const juce::File kKit { "/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit" };

// An exit code of -1 means the process could not be started, which no expected code in these tests
// equals.
struct RunResult
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

RunResult runProcess(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "cannot start " + command[0].toStdString() };
    RunResult result;
    // The output is read to its end before waiting. A child that fills the pipe blocks until
    // someone reads it, so waiting first could stall both sides. The wait that follows is limited
    // to 120000 ms, two minutes.
    result.output = process.readAllProcessOutput().toStdString();
    process.waitForProcessToFinish(120000);
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

RunResult render(const juce::StringArray& arguments)
{
    // The tool's path comes first, as argv[0], and the arguments follow one by one without a
    // shell, so names with spaces need no quoting.
    juce::StringArray command { kRenderTool.getFullPathName() };
    command.addArray(arguments);
    return runProcess(command);
}

struct Audio
{
    double sampleRate = 0;
    juce::AudioBuffer<float> samples;
    juce::String format;
};

Audio readAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    Audio audio;
    // A missing or undecodable file gives a rate of 0 and an empty buffer, which the callers'
    // checks of channel and sample counts then report.
    if (reader == nullptr)
        return audio;
    audio.sampleRate = reader->sampleRate;
    audio.format = reader->getFormatName();
    audio.samples.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    // The last two flags ask for the left and the right channel. The whole file is held in memory,
    // which suits the short signals used here.
    reader->read(&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
    return audio;
}

// All channels must be as long as the first, whose size is used for the write. The file is
// complete only when the writer is destroyed on return, since JUCE brings the WAV header up to
// date then. The default of 32 bits makes JUCE write floats, so samples survive unrounded.
void writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate, int bits = 32)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    juce::WavAudioFormat wav;
    auto writer = createAudioWriter(wav, stream, sampleRate, static_cast<int>(channels.size()), bits);
    // A fatal assertion in a helper returns from the helper only; the test that called it goes on
    // and is marked as failed.
    ASSERT_NE(writer, nullptr);
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    ASSERT_TRUE(writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                             static_cast<int>(channels.front().size())));
}

/** A copy of a WAV file whose header states another sample rate, as a damaged file can. */
void writeWithSampleRateField(const juce::File& source, const juce::File& copy, juce::uint32 sampleRate)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE(source.loadFileAsData(bytes));
    auto* data = static_cast<char*>(bytes.getData());
    const char chunkId[] = "fmt ";
    // Compares four characters, leaving out the literal's terminating zero. Without a match the
    // search returns the end of the data, which the assertion below rejects along with a chunk
    // that is cut short.
    auto* fmt = std::search(data, data + bytes.getSize(), chunkId, chunkId + 4);
    ASSERT_LT(fmt + 16, data + bytes.getSize());
    // WAV fields are little-endian whatever the machine.
    const juce::uint32 field = juce::ByteOrder::swapIfBigEndian(sampleRate);
    std::memcpy(fmt + 12, &field, sizeof field); // after the id, the size, the format tag and the channels
    ASSERT_TRUE(copy.replaceWithData(bytes.getData(), bytes.getSize()));
}

void writeStereo(const juce::File& file, const Stereo& signal, double sampleRate)
{
    writeWav(file, { signal.left, signal.right }, sampleRate);
}

Stereo drums(double sampleRate, double seconds = 0.5)
{
    // The last argument is an eighth of a second in frames: at 48000 Hz the default call passes
    // 24000 frames of signal and 6000 for it.
    return test_signals::drumBursts(static_cast<size_t>(seconds * sampleRate), sampleRate,
                                    static_cast<size_t>(0.125 * sampleRate));
}

// Runs over the length of the buffer, so the vector must hold at least as many samples.
float largestDifference(const juce::AudioBuffer<float>& a, int channelA, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (int i = 0; i < a.getNumSamples(); ++i)
        largest = std::max(largest, std::abs(a.getSample(channelA, i) - b[static_cast<size_t>(i)]));
    return largest;
}

bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    // Compares bits rather than values: the tests that use it claim an identical render, so even a
    // difference in the last bit counts, and so does 0.0 against -0.0.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch), sizeof(float) * size_t(a.getNumSamples())) != 0)
            return false;
    return true;
}

int loudestSample(const juce::AudioBuffer<float>& buffer, int channel)
{
    // Ties go to the earliest sample, because a later one has to be strictly louder. The impulse
    // test relies on this index being the position of its click.
    int at = 0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (std::abs(buffer.getSample(channel, i)) > std::abs(buffer.getSample(channel, at)))
            at = i;
    return at;
}

/** The whole file as bytes, for tests that cut or patch a header. */
std::vector<char> bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    const auto* data = static_cast<const char*>(block.getData());
    return { data, data + block.getSize() };
}

void writeBytes(const juce::File& file, const std::vector<char>& bytes)
{
    file.deleteFile();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

/** Where the samples of a WAV written by JUCE begin: just after the "data" chunk header. */
size_t wavDataStart(const std::vector<char>& bytes)
{
    // Only the first 512 bytes are searched, which covers a short header without copying the
    // audio. The result skips the 4-byte id and the 4-byte size; 0 means the chunk was not found,
    // which the caller checks.
    const std::string text(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 512)));
    const auto at = text.find("data");
    return at == std::string::npos ? 0 : at + 8;
}

/** A mono 64-bit float WAV, which JUCE's reader does not take. */
void writeDoubleWav(const juce::File& file, int frames)
{
    juce::MemoryOutputStream out;
    const int dataBytes = frames * 8;
    out.write("RIFF", 4);
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk
    // with its own header, 8 for the data header, then the samples. For 480 frames that is 36 +
    // 3840 = 3876.
    out.writeInt(4 + 24 + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(3); // IEEE float
    out.writeShort(1);
    out.writeInt(48000);
    // Bytes per second, then bytes per frame, then bits per sample; with one channel of 8-byte
    // doubles a frame is 8 bytes.
    out.writeInt(48000 * 8);
    out.writeShort(8);
    out.writeShort(64);
    out.write("data", 4);
    out.writeInt(dataBytes);
    for (int i = 0; i < frames; ++i)
        out.writeDouble(0.25 * std::sin(0.01 * i));
    file.deleteFile();
    ASSERT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
}

/** A fresh folder per test, kept after the run for a look at the files. */
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the test, so tests that run side by side do not touch each
        // other's files. A slash, as in the names of parameterised tests, would otherwise create a
        // nested folder.
        folder = juce::File(KETTLEBURN_RENDER_TEST_DIR).getChildFile(juce::String(info->name()).replace("/", "_"));
        // Clears what an earlier run kept, since leftover outputs would make the tool refuse
        // without --force and would upset the folder comparisons.
        folder.deleteRecursively();
        // Tests run as parallel processes that share the parent folder: creating it must not
        // fail because another process created it first.
        std::error_code error;
        std::filesystem::create_directories(folder.getFullPathName().toStdString(), error);
        // Tests the folder itself rather than the error code, so it does not matter which process
        // created the parent.
        ASSERT_TRUE(folder.isDirectory()) << error.message();
    }

    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    juce::String path(const juce::String& name) const { return file(name).getFullPathName(); }

    /** Every name in a folder, hidden ones too (temporary files are hidden). */
    juce::StringArray filesIn(const juce::File& dir) const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(dir, false, "*", juce::File::findFilesAndDirectories))
            names.add(entry.getFile().getFileName());
        // Directory order is unspecified, so the names are sorted; this lets tests compare two
        // listings with a plain equality.
        names.sort(false);
        return names;
    }

    juce::File folder;
};

TEST_F(RenderTool, FreshInstanceAndNeutralClassicRenderTheInputUnchanged)
{
    // Drum Slam with its controls at 0 and Classic with attack, sustain and clip at 0 pass the
    // signal; the 0 dB wet EQ bands leave only float rounding.
    constexpr float kToleranceFloatRounding = 1.0e-5f;
    // The cases also spell the engine in three ways, as "Classic", as "classic" and by index 0,
    // and cover the smallest block size as well as varying ones.
    struct Case
    {
        const char* name;
        juce::StringArray options;
    };
    const Case cases[] {
        { "fresh instance", {} },
        { "Classic", { "--engine", "Classic" } },
        { "Classic in random blocks", { "--engine", "0", "--block", "random" } },
        { "Classic in 1-sample blocks", { "--engine", "classic", "--block", "1" } },
    };
    const auto input = drums(48000.0);
    writeStereo(file("drums.wav"), input, 48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases write to the same name one after another, so --force is needed from the second
        // on.
        juce::StringArray arguments { path("drums.wav"), "-o", path("out.wav"), "--force" };
        arguments.addArray(c.options);
        const auto run = render(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto out = readAudio(file("out.wav"));
        ASSERT_EQ(out.samples.getNumChannels(), 2);
        // The length is asserted before the samples are compared, because largestDifference()
        // indexes the input by the output's positions.
        ASSERT_EQ(out.samples.getNumSamples(), static_cast<int>(input.size()));
        EXPECT_EQ(out.sampleRate, 48000.0);
        EXPECT_LT(largestDifference(out.samples, 0, input.left), kToleranceFloatRounding);
        EXPECT_LT(largestDifference(out.samples, 1, input.right), kToleranceFloatRounding);
    }
}

TEST_F(RenderTool, ReadsWavAiffAndFlacAtTheirOwnSampleRates)
{
    // 24-bit inputs: the neutral render gives the decoded samples back within float rounding.
    constexpr float kToleranceFloatRounding = 1.0e-5f;
    struct Case
    {
        const char* name;
        double sampleRate;
    };
    // Each format is paired with a different rate, so a tool that assumed a fixed rate or
    // resampled would fail on the rate or on the frame count.
    const Case cases[] { { "in.wav", 22050.0 }, { "in.aiff", 44100.0 }, { "in.flac", 96000.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto signal = drums(c.sampleRate, 0.3);
        {
            // This block destroys the writer before the tool starts; until then the header or the
            // last samples may not be on disk.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            auto* format = formats.findFormatForFileExtension(file(c.name).getFileExtension());
            ASSERT_NE(format, nullptr);
            std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file(c.name));
            auto writer = createAudioWriter(*format, stream, c.sampleRate, 2, 24);
            ASSERT_NE(writer, nullptr);
            const float* channels[] { signal.left.data(), signal.right.data() };
            ASSERT_TRUE(writer->writeFromFloatArrays(channels, 2, static_cast<int>(signal.size())));
        }
        const auto run = render({ path(c.name), "--engine", "Classic", "-o", path("out.wav"), "--force" });
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The reference is the decoded input file and not the generated signal, so the rounding to
        // 24 bits that happened when the input was written is not counted against the render.
        const auto in = readAudio(file(c.name));
        const auto out = readAudio(file("out.wav"));
        EXPECT_EQ(out.sampleRate, c.sampleRate);
        ASSERT_EQ(out.samples.getNumSamples(), in.samples.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.samples.getNumSamples(); ++i)
                ASSERT_NEAR(out.samples.getSample(ch, i), in.samples.getSample(ch, i), kToleranceFloatRounding) << i;
    }
}

TEST_F(RenderTool, NeutralClassicRendersARecordedDrumUnchanged)
{
    const auto snare = kKit.getChildFile("snare-opaque-normal-mic-normal_shot2.flac");
    // Skips rather than fails, because the recording belongs to the system and not to the build.
    if (! snare.existsAsFile())
        GTEST_SKIP() << "hydrogen-drumkits is not installed";
    constexpr float kToleranceFloatRounding = 1.0e-5f;
    const auto run = render({ snare.getFullPathName(), "--engine", "Classic", "-o", path("snare.wav") });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto in = readAudio(snare);
    const auto out = readAudio(file("snare.wav"));
    ASSERT_EQ(out.samples.getNumSamples(), in.samples.getNumSamples());
    EXPECT_EQ(out.sampleRate, in.sampleRate);
    // The output has two channels even for a mono recording. With one input channel the index is
    // capped at 0, so both outputs are compared with that same channel.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.samples.getNumSamples(); ++i)
            ASSERT_NEAR(out.samples.getSample(ch, i),
                        in.samples.getSample(std::min(ch, in.samples.getNumChannels() - 1), i), kToleranceFloatRounding)
                << "channel " << ch << " sample " << i;
}

TEST_F(RenderTool, PresetByNameGivesTheSameOutputAsSettingItsParametersOneByOne)
{
    struct Case
    {
        const char* preset;
        juce::StringArray settings;
    };
    // The second case gives the full "engine / category / name" path in lower case. The third sets
    // the engine and the mix as ordinary parameters too, since a preset of another engine has to
    // bring those along.
    const Case cases[] {
        { "Bus Slam", { "slPound=30", "slCrush=20", "slThump=20", "slFizz=15" } },
        { "drum slam / drums / bus / light slam", { "slPound=12", "slCrush=10", "slThump=10", "slFizz=10" } },
        { "Room Smash",
          { "engine=FET Snap", "presetTrim=1.3", "feInput=-11.4", "feRatio=4", "feAttack=1", "feRelease=7",
            "feMakeup=-25", "mix=40" } },
    };
    const auto input = drums(44100.0);
    writeStereo(file("drums.wav"), input, 44100.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preset);
        const auto byPreset = render({ path("drums.wav"), "--preset", c.preset, "-o", path("preset.wav"), "--force" });
        ASSERT_EQ(byPreset.exitCode, 0) << byPreset.output;
        juce::StringArray arguments { path("drums.wav"), "-o", path("set.wav"), "--force" };
        // Every setting becomes its own --set pair, so the order in the table is the order in
        // which the tool receives them.
        for (const auto& setting : c.settings)
            arguments.addArray({ "--set", setting });
        const auto bySettings = render(arguments);
        ASSERT_EQ(bySettings.exitCode, 0) << bySettings.output;

        const auto preset = readAudio(file("preset.wav"));
        // Equality is bitwise, not approximate: both routes should end in identical parameter
        // values, so the same processing has to yield the same samples.
        EXPECT_TRUE(sameSamples(preset.samples, readAudio(file("set.wav")).samples));
        // Guards against an empty proof: two renders that ignored their options would be equal as
        // well.
        EXPECT_GT(largestDifference(preset.samples, 0, input.left), 1.0e-3f) << "the preset changes the sound";
    }
}

TEST_F(RenderTool, SavedStateRestoresTheSameRender)
{
    writeStereo(file("drums.wav"), drums(48000.0), 48000.0);
    // The settings differ clearly from the neutral ones and include a choice by name,
    // clSpeed=Sharp, so several kinds of parameter pass through the state.
    const auto first = render({ path("drums.wav"), "-o", path("first.wav"), "--engine", "Classic", "--set",
                                "clAttack=60", "--set", "clSustain=-40", "--set", "clSpeed=Sharp", "--set", "width=150",
                                "--save-state", path("settings.state") });
    ASSERT_EQ(first.exitCode, 0) << first.output;
    juce::MemoryBlock blob;
    ASSERT_TRUE(file("settings.state").loadFileAsData(blob));
    ASSERT_GT(blob.getSize(), 8u);
    // Checks the container's leading tag, so a file written in another form is caught here and not
    // only when it is read back.
    EXPECT_EQ(std::memcmp(blob.getData(), "VC2!", 4), 0) << "JUCE's binary XML state";

    // No engine is named here: the engine as well as the values must come from the state file.
    const auto second = render({ path("drums.wav"), "-o", path("second.wav"), "--state", path("settings.state") });
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const auto a = readAudio(file("first.wav")), b = readAudio(file("second.wav"));
    EXPECT_TRUE(sameSamples(a.samples, b.samples));
    const auto neutral = render({ path("drums.wav"), "-o", path("neutral.wav"), "--engine", "Classic" });
    ASSERT_EQ(neutral.exitCode, 0) << neutral.output;
    // Without this check the equality above would also hold if the state were ignored and the
    // first render had been neutral.
    EXPECT_FALSE(sameSamples(a.samples, readAudio(file("neutral.wav")).samples)) << "the state carries the settings";

    // Settings after --state change it: the state's attack is replaced.
    const auto changed = render({ path("drums.wav"), "-o", path("changed.wav"), "--state", path("settings.state"),
                                  "--set", "clAttack=0", "--set", "clSustain=0", "--set", "width=100" });
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    EXPECT_TRUE(sameSamples(readAudio(file("changed.wav")).samples, readAudio(file("neutral.wav")).samples));
}

TEST_F(RenderTool, LatencyCompensationAlignsAnImpulse)
{
    // Classic delays its own audio; Drum Slam gets the wet signal delayed by the processor.
    constexpr int kImpulseAt = 1000;
    constexpr int kLength = 4000;
    struct Case
    {
        const char* engine;
        double sampleRate;
        int latency;
    };
    // The latency is 2 ms in whole samples: 0.002 x 48000 = 96, and 0.002 x 44100 = 88.2, which
    // becomes 88.
    const Case cases[] { { "Classic", 48000.0, 96 }, { "Drum Slam", 48000.0, 96 }, { "Classic", 44100.0, 88 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.engine) + " at " + juce::String(c.sampleRate));
        // A single click makes the delay readable as the position of the loudest sample. It sits
        // far enough from both ends that a shift of 96 samples stays inside the 4000 frames.
        const auto impulse = test_signals::click(kLength, kImpulseAt, 0.5f);
        writeStereo(file("impulse.wav"), impulse, c.sampleRate);
        for (bool compensate : { false, true })
        {
            juce::StringArray arguments { path("impulse.wav"), "-o",     path("out.wav"), "--force",
                                          "--engine",          c.engine, "--set",         "lookahead=2 ms" };
            if (compensate)
                arguments.add("--compensate-latency");
            const auto run = render(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.output;
            // The reported number is checked as well as the audio, so the summary cannot drift
            // away from what the render does.
            EXPECT_NE(run.output.find("latency   " + std::to_string(c.latency) + " samples, "
                                      + (compensate ? "compensated" : "not compensated")),
                      std::string::npos)
                << run.output;
            const auto out = readAudio(file("out.wav"));
            ASSERT_EQ(out.samples.getNumSamples(), kLength) << "the output is as long as the input";
            // Without compensation the click moves from 1000 to 1096 at 48000 Hz, or to 1088 at
            // 44100 Hz; with it the click stays at 1000.
            const int expectedAt = kImpulseAt + (compensate ? 0 : c.latency);
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ(loudestSample(out.samples, ch), expectedAt);
                EXPECT_NEAR(out.samples.getSample(ch, expectedAt), 0.5f, 1.0e-5f); // float rounding in the 0 dB EQ
            }
        }
    }
}

TEST_F(RenderTool, MonoInputGivesTwoEqualChannels)
{
    const auto input = drums(48000.0);
    writeWav(file("mono.wav"), { input.left }, 48000.0);
    struct Case
    {
        const char* name;
        juce::StringArray options;
    };
    // The second case asks for a wide image. Equal channels have no side signal to widen, so they
    // must stay equal, and the EQ gain is there to make sure that the sound changes at all.
    const Case cases[] {
        { "Classic shaping", { "--engine", "Classic", "--set", "clAttack=50", "--set", "clSustain=-30" } },
        { "fresh instance with a wide width", { "--set", "width=200", "--set", "eq2_gain=6" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::StringArray arguments { path("mono.wav"), "-o", path("out.wav"), "--force" };
        arguments.addArray(c.options);
        const auto run = render(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("mono in"), std::string::npos) << run.output;
        const auto out = readAudio(file("out.wav"));
        ASSERT_EQ(out.samples.getNumChannels(), 2);
        ASSERT_EQ(out.samples.getNumSamples(), static_cast<int>(input.size()));
        // Compares bits, so processing the two channels by even slightly different paths would
        // show.
        EXPECT_EQ(
            std::memcmp(out.samples.getReadPointer(0), out.samples.getReadPointer(1), sizeof(float) * input.size()), 0);
        // Equal channels alone would also come from a tool that merely copied its input, so the
        // change is required too.
        EXPECT_GT(largestDifference(out.samples, 0, input.left), 1.0e-3f) << "the settings change the sound";
    }
}

TEST_F(RenderTool, EachErrorExitsWithItsCodeAndMessageAndLeavesNoOutput)
{
    writeStereo(file("drums.wav"), drums(48000.0, 0.1), 48000.0);
    // Silent channels are enough here: the channel count alone has to cause the refusal.
    writeWav(file("three.wav"), { std::vector<float>(100), std::vector<float>(100), std::vector<float>(100) }, 48000.0);
    file("text.wav").replaceWithText("not audio");
    file("broken.state").replaceWithText("not a state");
    file("a folder.wav").createDirectory();
    writeDoubleWav(file("double.wav"), 480);
    // 0x7ffffff0 is 2147483632, far above the limit of 768000 that the message names. The samples
    // are left intact, so the rate field is the only thing wrong with the file.
    writeWithSampleRateField(file("drums.wav"), file("absurd rate.wav"), 0x7ffffff0u);
    const auto in = path("drums.wav");
    const auto out = path("out.wav");
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        juce::String message;
    };
    // Code 1 stands for a request that cannot be right, such as an unknown name or a clash of
    // outputs; code 2 stands for a file that cannot be read or written. Messages are matched as
    // fragments, so the wording around them may change, but the part that helps the user must
    // stay.
    const Case cases[] {
        { "missing input", { path("nothing.wav"), "-o", out }, 2, "no such file" },
        { "unsupported input", { path("text.wav"), "-o", out }, 2, "not a supported audio file" },
        { "three channels", { path("three.wav"), "-o", out }, 2, "mono or stereo only" },
        { "unknown engine", { in, "-o", out, "--engine", "Banjo" }, 1, "Classic, Multiband" },
        { "engine index", { in, "-o", out, "--engine", "16" }, 1, "engines are 0..15" },
        { "unknown preset", { in, "-o", out, "--preset", "No Such Preset" }, 1, "unknown preset" },
        { "preset of another engine",
          { in, "-o", out, "--preset", "Bus Slam", "--engine", "Classic" },
          1,
          "belongs to engine Drum Slam" },
        { "unknown parameter", { in, "-o", out, "--set", "clattack=10" }, 1, "did you mean clAttack" },
        { "value out of range", { in, "-o", out, "--set", "clAttack=150" }, 1, "-100 .. 100 %" },
        { "value not a number", { in, "-o", out, "--set", "output=loud" }, 1, "-24 .. 12 dB" },
        { "unknown choice", { in, "-o", out, "--set", "clSpeed=Fast" }, 1, "Sharp, Medium, Smooth" },
        { "switch", { in, "-o", out, "--set", "gateOn=maybe" }, 1, "on/off" },
        { "setting without value", { in, "-o", out, "--set", "clAttack" }, 1, "ID=VALUE" },
        { "bad block size", { in, "-o", out, "--block", "0" }, 1, "--block takes a whole number from 1" },
        { "bad format", { in, "-o", out, "--format", "mp3" }, 1, "wav24 or flac" },
        { "format against name", { in, "-o", out, "--format", "flac" }, 1, "does not fit the name" },
        { "unknown output type", { in, "-o", path("out.ogg") }, 1, "name it .wav or .flac" },
        { "unknown option", { in, "-o", out, "--louder" }, 1, "unknown option --louder" },
        { "no input", { "-o", out }, 1, "no input files" },
        { "option without value", { in, "-o" }, 1, "-o needs a value" },
        { "output is the input", { in, "-o", in }, 1, "is also an input" },
        { "plot is the input", { in, "-o", out, "--plot", in }, 1, "name it .png" },
        { "two inputs into one file", { in, path("drums.wav"), "-o", path("folder") }, 1, "two outputs" },
        { "several inputs into a file",
          { in, path("three.wav"), "-o", path("drums.wav") },
          1,
          "need an output folder" },
        { "broken state", { in, "-o", out, "--state", path("broken.state") }, 2, "not a Kettleburn state file" },
        { "missing state", { in, "-o", out, "--state", path("none.state") }, 2, "cannot read the state file" },
        { "folder as input", { path("a folder.wav"), "-o", out }, 2, "it is a folder, not an audio file" },
        // The child process drops empty arguments: the inline form carries an empty value.
        { "empty output name", { in, "--output=" }, 1, "--output needs a name, not an empty value" },
        { "blank output name", { in, "-o", " " }, 1, "-o needs a name, not an empty value" },
        { "empty preset name", { in, "-o", out, "--preset=" }, 1, "--preset needs a name" },
        { "empty engine name", { in, "-o", out, "--engine=" }, 1, "--engine needs a name" },
        { "several inputs into a new file",
          { in, path("double.wav"), "-o", path("new.wav") },
          1,
          "-o " + path("new.wav") + " names a file; several inputs need an output folder" },
        { "several plots into a new file",
          { in, path("double.wav"), "-o", path("outs"), "--plot", path("plot.png") },
          1,
          "names a file; several inputs need a plot folder" },
        { "plot in a missing folder",
          { in, "-o", out, "--plot", path("no folder/plot.png") },
          2,
          "cannot write the plot " + path("no folder/plot.png") },
        { "plot below a file", { in, "-o", out, "--plot", path("drums.wav/plot.png") }, 2, "cannot write the plot" },
        { "output in a missing folder",
          { in, "-o", path("no folder/out.wav") },
          2,
          "cannot write " + path("no folder/out.wav") },
        { "64-bit float input", { path("double.wav"), "-o", out }, 2, "64-bit float WAV is not supported" },
        { "absurd sample rate", { path("absurd rate.wav"), "-o", out }, 2, "Hz is above 768000 Hz" },
    };
    // Taken after the fixtures are written, so any later difference comes from the tool.
    const auto before = filesIn(folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto run = render(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message.toStdString()), std::string::npos) << run.output;
        // The listing includes hidden names, so a temporary file left by a refused run would show
        // up here. Checking after every case also points to the case that left it.
        EXPECT_EQ(filesIn(folder), before) << "no output and no temporary file is left";
    }

    // An empty input name would mean the working folder; only a shell passes it on.
    const auto emptyInput = runProcess(
        { "/bin/sh", "-c", "exec \"$0\" \"\" -o \"$1\"", kRenderTool.getFullPathName(), out });
    EXPECT_EQ(emptyInput.exitCode, 1) << emptyInput.output;
    EXPECT_NE(emptyInput.output.find("an input file name is empty"), std::string::npos) << emptyInput.output;
    EXPECT_EQ(filesIn(folder), before);
}

TEST_F(RenderTool, ExistingOutputIsKeptWithoutForceAndReplacedWithIt)
{
    writeStereo(file("drums.wav"), drums(48000.0, 0.1), 48000.0);
    file("out.wav").replaceWithText("keep me");
    file("plot.png").replaceWithText("keep me too");

    // The first pass meets an existing audio output. The second has a new audio name but an
    // existing plot, and must refuse before the audio is written, which the check for fresh.wav
    // below confirms.
    for (const auto& extra : { juce::StringArray {}, juce::StringArray { "--plot", path("plot.png") } })
    {
        juce::StringArray arguments { path("drums.wav"), "-o", path(extra.isEmpty() ? "out.wav" : "fresh.wav") };
        arguments.addArray(extra);
        const auto refused = render(arguments);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.output.find("already exists; use --force"), std::string::npos) << refused.output;
    }
    // The old contents are compared, not just the presence of the files, since a file could also
    // be truncated or rewritten.
    EXPECT_EQ(file("out.wav").loadFileAsString(), "keep me");
    EXPECT_EQ(file("plot.png").loadFileAsString(), "keep me too");
    EXPECT_FALSE(file("fresh.wav").exists());

    const auto forced = render({ path("drums.wav"), "-o", path("out.wav"), "--plot", path("plot.png"), "--force" });
    ASSERT_EQ(forced.exitCode, 0) << forced.output;
    // 0.1 s at 48000 Hz is 4800 frames, so the text file has really been replaced by audio.
    EXPECT_EQ(readAudio(file("out.wav")).samples.getNumSamples(), 4800);
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(file("plot.png")).isValid());
}

TEST_F(RenderTool, FullDiskFailsWithExitCode2AndLeavesNoFile)
{
    // A file size limit makes writes fail as on a full disk (SIGXFSZ ignored, as inherited).
#if JUCE_WINDOWS
    GTEST_SKIP() << "needs a POSIX shell's file size limit";
#endif
    writeStereo(file("drums.wav"), drums(48000.0, 1.0), 48000.0);
    const auto before = filesIn(folder);
    // The ignored signal survives exec, so an oversized write returns an error instead of ending
    // the process. The shell counts the limit of 64 in small blocks, which gives some tens of
    // kilobytes, while the output needs 48000 frames x 8 bytes = 384000, so the limit is hit part
    // of the way through.
    const auto run = runProcess({ "/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"",
                                  kRenderTool.getFullPathName(), path("drums.wav"), "-o", path("out.wav") });
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("cannot write " + path("out.wav").toStdString()), std::string::npos) << run.output;
    // EFBIG is the error for a file that exceeds the size limit. Taking the text from the system
    // avoids a fixed wording that differs between platforms.
    EXPECT_NE(run.output.find(std::generic_category().message(EFBIG)), std::string::npos) << "names the cause\n"
                                                                                          << run.output;
    // The partly written temporary file has to be gone as well, not only the final name.
    EXPECT_EQ(filesIn(folder), before);
}

TEST_F(RenderTool, WriteErrorOnStandardOutputExitsWithCode2)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "needs /dev/full";
#endif
    writeStereo(file("drums.wav"), drums(48000.0, 0.1), 48000.0);
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
    };
    // Three ways of writing to standard output: two listings that need no audio, and the summary
    // of a real render.
    const Case cases[] {
        { "help", { "--help" } },
        { "parameter list", { "--list-params" } },
        { "render summary", { path("drums.wav"), "-o", path("out.wav"), "--force" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Writes to /dev/full fail with "no space left". Only standard output is redirected, so
        // the error message still arrives through standard error and can be checked.
        juce::StringArray command { "/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kRenderTool.getFullPathName() };
        command.addArray(c.arguments);
        const auto run = runProcess(command);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("cannot write to standard output"), std::string::npos) << run.output;
    }
}

TEST_F(RenderTool, InputHoldingFewerFramesThanItsHeaderStatesFailsAndWritesNothing)
{
    constexpr int kFrames = 48000;
    constexpr size_t kBytesPerFrame = 8; // stereo 32-bit float
    writeStereo(file("drums.wav"), drums(48000.0, 1.0), 48000.0);
    const auto complete = bytesOf(file("drums.wav"));
    const auto dataStart = wavDataStart(complete);
    ASSERT_GT(dataStart, 0u);
    // Confirms the layout the cuts below depend on: nothing follows the samples, so a length in
    // frames converts directly into a file length.
    ASSERT_EQ(complete.size(), dataStart + kFrames * kBytesPerFrame);

    // Keeps the header as it is and shortens only the samples, so the file goes on claiming 48000
    // frames. cut(0) leaves the bare header.
    auto cut = [&](size_t frames) {
        return std::vector<char>(complete.begin(),
                                 complete.begin() + static_cast<std::ptrdiff_t>(dataStart + frames * kBytesPerFrame));
    };
    auto hugeClaim = cut(kFrames / 2);
    const juce::uint32 claimedBytes = 0xffffff00u; // would render for hours and write gigabytes
    // The size field is the last 4 bytes before the samples. The claim of 4294967040 bytes makes
    // 536870880 frames of 8 bytes, about three hours at 48000 Hz, while the file holds 24000.
    std::memcpy(hugeClaim.data() + dataStart - 4, &claimedBytes, 4);
    writeBytes(file("header only.wav"), cut(0));
    writeBytes(file("half.wav"), cut(kFrames / 2));
    writeBytes(file("huge claim.wav"), hugeClaim);

    {
        // Written by the tool itself, then cut in half: the decoder finds fewer whole frames.
        ASSERT_EQ(render({ path("drums.wav"), "-o", path("drums.flac") }).exitCode, 0);
        const auto flac = bytesOf(file("drums.flac"));
        // Half the bytes are not half the frames, since the compressed size varies with the
        // signal, so the table leaves the number of frames held open.
        writeBytes(file("half.flac"),
                   std::vector<char>(flac.begin(), flac.begin() + static_cast<std::ptrdiff_t>(flac.size() / 2)));
        file("drums.flac").deleteFile();
    }

    struct Case
    {
        const char* name;
        juce::String claimed, held;
    };
    const Case cases[] {
        { "header only.wav", "48000", "0" },
        { "half.wav", "48000", "24000" },
        { "huge claim.wav", juce::String(claimedBytes / kBytesPerFrame), "24000" },
        { "half.flac", "48000", "" }, // how many whole frames survive depends on the encoder's block size
    };
    const auto before = filesIn(folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // --tail asks for audio after the end of the input, so frames that are missing from the
        // file must not be mistaken for the start of the tail.
        const auto run = render({ path(c.name), "-o", path("out.wav"), "--tail" });
        EXPECT_EQ(run.exitCode, 2) << run.output;
        // With an empty held count the text ends after "holds ", so the search accepts any number
        // there.
        const auto message = "its header states " + c.claimed + " frames but it holds " + c.held;
        EXPECT_NE(run.output.find(message.toStdString()), std::string::npos) << run.output;
        EXPECT_EQ(filesIn(folder), before) << "no output and no temporary file";
    }
    // The control: the same signal with all its frames passes, so the failures above come from the
    // cuts.
    EXPECT_EQ(render({ path("drums.wav"), "-o", path("out.wav") }).exitCode, 0) << "the complete file still renders";
}

TEST_F(RenderTool, SummaryCountsNonFiniteInputSamples)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        int channel;
        int start, length;
        float value;
        int count;
    };
    // The cases cover both channels, single samples and bursts, and NaN as well as both
    // infinities. The highest index touched is 3006, inside the 4800 frames of the signal.
    const Case cases[] {
        { "one NaN on the left", 0, 1000, 1, kNaN, 1 },
        { "a 64-frame NaN burst on the right", 1, 2000, 64, kNaN, 64 },
        { "an Inf burst", 0, 3000, 5, kInf, 5 },
        { "a -Inf burst", 1, 3000, 7, -kInf, 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto signal = drums(48000.0, 0.1);
        auto& channel = c.channel == 0 ? signal.left : signal.right;
        std::fill_n(channel.begin() + c.start, c.length, c.value);
        writeStereo(file("input.wav"), signal, 48000.0);
        const auto run = render({ path("input.wav"), "-o", path("out.wav"), "--force" });
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The count is of samples and not of frames or bursts: a burst of 64 on one channel gives
        // 64, although the other channel is finite.
        const auto line = "warning   " + std::to_string(c.count) + " input samples were not finite (NaN or Inf)";
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        const auto inputLine = run.output.substr(run.output.find("input     peak"));
        // Only the line with the input levels is searched. A level of "inf" there would mean that
        // a bad sample had entered the peak or the RMS sum.
        EXPECT_EQ(inputLine.substr(0, inputLine.find('\n')).find("inf"), std::string::npos)
            << "the input levels take those samples as 0\n"
            << run.output;
    }
    // An input without such samples must not bring up the warning at all.
    writeStereo(file("input.wav"), drums(48000.0, 0.1), 48000.0);
    const auto clean = render({ path("input.wav"), "-o", path("out.wav"), "--force" });
    EXPECT_EQ(clean.output.find("not finite"), std::string::npos) << clean.output;
}

TEST_F(RenderTool, EveryPrintedRangeEndIsAccepted)
{
    // --list-params prints "ID  Name  low .. high unit, default x" or "0..n or names, default x".
    const auto listing = render({ "--list-params" });
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    juce::StringArray lines;
    lines.addLines(listing.output);
    struct End
    {
        juce::String id, value;
    };
    std::vector<End> lows, highs;
    for (const auto& line : lines)
    {
        // The id is the text before the first space, so this relies on ids that contain none.
        const auto id = line.upToFirstOccurrenceOf(" ", false, false);
        if (line.contains(" .. "))
        {
            const auto before = line.upToFirstOccurrenceOf(" .. ", false, false);
            // For a line like "id  Name  -100 .. 100 %, default 0" the low end is the last word
            // before the dots, -100. The high end is the first word after them, 100; cutting at
            // the comma as well handles a range that has no unit.
            lows.push_back({ id, before.fromLastOccurrenceOf(" ", false, false) });
            highs.push_back({ id, line.fromFirstOccurrenceOf(" .. ", false, false)
                                      .upToFirstOccurrenceOf(" ", false, false)
                                      .upToFirstOccurrenceOf(",", false, false) });
        }
        else if (line.contains("..") && line.contains(" or "))
        {
            // Choices print as "0..n or names" without spaces around the dots. Their indices start
            // at 0, and n is the text between the dots and the next space.
            lows.push_back({ id, "0" });
            highs.push_back(
                { id, line.fromFirstOccurrenceOf("..", false, false).upToFirstOccurrenceOf(" ", false, false) });
        }
    }
    // If the listing changed its form, the parser would find little and the loops below would pass
    // without testing anything; this minimum prevents that.
    ASSERT_GT(lows.size(), 100u) << listing.output;

    // The printed ends have four decimals at most; the state holds them as floats.
    constexpr double kPrintedPrecision = 0.5e-4;
    constexpr double kFloatRounding = 1.0e-6;
    for (const auto& [name, ends] : { std::pair { "lowest", &lows }, std::pair { "highest", &highs } })
    {
        SCOPED_TRACE(name);
        // No input is given: the tool only applies the settings and saves the state. All low ends
        // go into one run and all high ends into another.
        juce::StringArray arguments { "--save-state", path("ends.state"), "--force" };
        for (const auto& end : *ends)
            arguments.addArray({ "--set", end.id + "=" + end.value });
        const auto run = render(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;

        juce::MemoryBlock blob;
        ASSERT_TRUE(file("ends.state").loadFileAsData(blob));
        // Removes JUCE's binary wrapper and parses the XML inside, so the stored values can be
        // read without the plug-in.
        const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
        ASSERT_NE(xml, nullptr);
        for (const auto& end : *ends)
        {
            const auto* param = xml->getChildByAttribute("id", end.id);
            ASSERT_NE(param, nullptr) << end.id;
            const double expected = end.value.getDoubleValue();
            // The allowance is half a unit of the fourth decimal, or a millionth of the value when
            // that is larger: for 20000 it is 0.02, for 1 it stays at 0.00005.
            EXPECT_NEAR(param->getDoubleAttribute("value"), expected,
                        std::max(kPrintedPrecision, std::abs(expected) * kFloatRounding))
                << end.id;
        }
    }
}

#if ! JUCE_WINDOWS
/** Starts the render tool on a long input in one-sample blocks and waits until its temporary
    output exists, so that what the test does next happens while the output is written. */
class RunningRender
{
public:
    RunningRender(const juce::File& input, const juce::File& output)
    {
        // Named strings, because the argument array below holds pointers into them and they have
        // to live until the spawn has returned.
        const std::string tool = kRenderTool.getFullPathName().toStdString(),
                          in = input.getFullPathName().toStdString(), out = output.getFullPathName().toStdString();
        // posix_spawn() needs the null pointer at the end of the list. One-sample blocks slow the
        // render down, which gives the test time to act.
        const char* argv[] { tool.c_str(), in.c_str(), "-o", out.c_str(), "--block", "1", "-q", nullptr };
        started = posix_spawn(&child, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
        // Looks every 5 ms and stops when the temporary file appears or the child has ended, so a
        // tool that fails at once cannot hang the test.
        while (started && ! partialFileIn(output.getParentDirectory()) && ! exited)
        {
            // With WNOHANG the call returns 0 while the child runs and its id once it has ended.
            // The child is then already reaped and must not be waited for again, which the exited
            // flag records.
            exited = waitpid(child, &status, WNOHANG) == child;
            juce::Thread::sleep(5);
        }
    }

    ~RunningRender()
    {
        // Stops a render that a failed assertion left behind; otherwise it would go on writing
        // into the folder. The wait afterwards collects the ended process.
        if (started && ! exited)
            kill(child, SIGKILL), waitpid(child, &status, 0);
    }

    /** True while the render runs: it did not finish before the test could act. */
    bool isWriting() const { return started && ! exited; }

    /** Waits for the end; the exit code, or -1 when the process did not exit by itself. */
    int exitCode(int signalToSend = 0)
    {
        if (started && ! exited)
        {
            if (signalToSend != 0)
                kill(child, signalToSend);
            exited = waitpid(child, &status, 0) == child;
        }
        // A process killed by a signal has no exit code and gives -1, so a caller can tell a
        // signal the tool handled from one that simply ended it.
        return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static bool partialFileIn(const juce::File& dir)
    {
        // The pattern matches the names that SafeOutputFile gives its temporary files, a leading
        // dot and ".partial-" after the target's name, and has to change together with them.
        for (const auto& entry : juce::RangedDirectoryIterator(dir, false, ".*.partial-*", juce::File::findFiles))
            if (entry.getFile().exists())
                return true;
        return false;
    }

    // Meaningful only while started is true and exited is false; both cleanup and signalling test
    // the flags first, so no signal goes to an id of 0.
    pid_t child = 0;
    int status = 0;
    bool started = false, exited = false;
};

TEST_F(RenderTool, TerminatingSignalsRemoveTheUnfinishedOutput)
{
    // A minute of audio, processed sample by sample, so that the render is still busy when the
    // signal arrives.
    writeWav(file("long.wav"), { test_signals::sine(48000 * 60, 220.0, 48000.0, 0.5f).left }, 48000.0);
    const auto before = filesIn(folder);
    struct Case
    {
        const char* name;
        int signalNumber;
    };
    const Case cases[] {
        { "SIGINT", SIGINT },   { "SIGTERM", SIGTERM }, { "SIGHUP", SIGHUP },   { "SIGQUIT", SIGQUIT },
        { "SIGPIPE", SIGPIPE }, { "SIGUSR1", SIGUSR1 }, { "SIGALRM", SIGALRM },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunningRender run(file("long.wav"), file("out.wav"));
        // Without this a render that had already finished would be judged by an exit code that has
        // nothing to do with the signal.
        ASSERT_TRUE(run.isWriting()) << "the render finished before the signal";
        // Follows the shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130,
        // SIGTERM is 15 and gives 143.
        EXPECT_EQ(run.exitCode(c.signalNumber), 128 + c.signalNumber) << "the tool handles the signal itself";
        EXPECT_EQ(filesIn(folder), before) << "no output and no temporary file";
    }
}

TEST_F(RenderTool, InputThatShrinksWhileRenderingFailsAndWritesNothing)
{
    // Noise, so that the FLAC copy is large and its decoder is far from the end when it is cut.
    uint32_t state = 1;
    std::vector<float> noise(48000 * 30);
    for (auto& x : noise)
        x = 0.3f * test_signals::noise(state);
    writeWav(file("long.wav"), { noise }, 48000.0);
    // The FLAC input is made by the tool itself, and the listing is taken afterwards so that it
    // counts as part of the initial state.
    ASSERT_EQ(render({ path("long.wav"), "-o", path("long.flac") }).exitCode, 0);
    const auto before = filesIn(folder);
    for (const char* name : { "long.wav", "long.flac" })
    {
        SCOPED_TRACE(name);
        RunningRender run(file(name), file("out.wav"));
        ASSERT_TRUE(run.isWriting()) << "the render finished before the input was cut";
        // Cuts the file while the child has it open. Its header was read when the full length was
        // still there, so the shortage can only be noticed during reading.
        ASSERT_EQ(truncate(path(name).toRawUTF8(), file(name).getSize() / 2), 0);
        // No signal is sent here: the tool has to stop by itself and report a failed read with
        // code 2.
        EXPECT_EQ(run.exitCode(), 2);
        EXPECT_EQ(filesIn(folder), before) << "no output and no temporary file";
    }
}
#endif

TEST_F(RenderTool, ParallelRenderingGivesTheSameBytesAsSerial)
{
    struct Input
    {
        const char* name;
        double sampleRate;
        bool mono;
        double seconds;
    };
    // Rates, lengths and channel counts all differ, so results that were swapped between jobs or
    // state carried over from one file to the next would change the bytes.
    const Input inputs[] {
        { "a.wav", 48000.0, false, 0.6 },
        { "b.wav", 44100.0, true, 0.4 },
        { "c.wav", 96000.0, false, 0.3 },
        { "d.wav", 22050.0, false, 0.9 },
    };
    juce::StringArray paths;
    for (const auto& input : inputs)
    {
        const auto signal = drums(input.sampleRate, input.seconds);
        if (input.mono)
            writeWav(file(input.name), { signal.left }, input.sampleRate);
        else
            writeStereo(file(input.name), signal, input.sampleRate);
        paths.add(path(input.name));
    }
    for (const char* format : { "wav", "flac" })
    {
        SCOPED_TRACE(format);
        // The random block sizes have to come out the same however the jobs are spread over
        // threads, or the files would differ. --force is needed because the second format writes
        // its plots to the names the first one used.
        const juce::StringArray settings { "--engine", "Classic", "--set",  "clAttack=70", "--set", "clSustain=-50",
                                           "--block",  "random",  "--tail", "--format",    format,  "--force" };
        // The two runs differ in the number of jobs and in their folders, nothing else.
        for (const auto& [jobs, dir] : { std::pair { "4", "parallel" }, std::pair { "1", "serial" } })
        {
            auto arguments = paths;
            arguments.addArray({ "-o", path(dir), "-j", jobs, "--plot", path(juce::String(dir) + "-plots") });
            arguments.addArray(settings);
            const auto run = render(arguments);
            ASSERT_EQ(run.exitCode, 0) << run.output;
        }
        for (const auto& input : inputs)
        {
            const auto name = juce::File(input.name).withFileExtension(format).getFileName();
            juce::MemoryBlock parallel, serial;
            ASSERT_TRUE(file("parallel").getChildFile(name).loadFileAsData(parallel)) << name;
            ASSERT_TRUE(file("serial").getChildFile(name).loadFileAsData(serial)) << name;
            // Two empty or header-only files would be equal too, so a minimum size is asked for
            // first.
            EXPECT_GT(parallel.getSize(), 1000u);
            // Whole files are compared, headers included, not just decoded samples.
            EXPECT_TRUE(parallel == serial) << name;
            EXPECT_TRUE(file("parallel-plots")
                            .getChildFile(juce::File(input.name).withFileExtension("png").getFileName())
                            .existsAsFile());
        }
    }
}

TEST_F(RenderTool, OutputFormatsCarryTheRenderedAudio)
{
    // Zero tolerance: the float output has to equal the reference exactly, including samples
    // beyond full scale.
    constexpr float kToleranceFloat = 0.0f;
    constexpr float kTolerance24Bit = 1.0f / 8388608.0f; // one step of 24 bits
    // Integer formats clip what the attack boost lifts beyond full scale, and say so.
    struct Case
    {
        juce::StringArray options;
        const char* outName;
        const char* formatName;
        float tolerance;
        bool clips;
    };
    // The format is chosen by the extension in some cases and by --format in others. The last name
    // has no extension, so the tool has to add one.
    const Case cases[] {
        { {}, "out.wav", "WAV file", kToleranceFloat, false },
        { { "--format", "wav24" }, "out24.wav", "WAV file", kTolerance24Bit, true },
        { {}, "out.flac", "FLAC file", kTolerance24Bit, true },
        { { "--format", "flac" }, "named", "FLAC file", kTolerance24Bit, true },
    };
    const auto input = drums(48000.0, 0.2);
    writeStereo(file("drums.wav"), input, 48000.0);
    const juce::StringArray settings { "--engine", "Classic", "--set", "clAttack=40" };
    // A float render with the same settings serves as the reference, because it keeps the peaks
    // above full scale that the integer formats cut off.
    juce::StringArray reference { path("drums.wav"), "-o", path("reference.wav") };
    reference.addArray(settings);
    ASSERT_EQ(render(reference).exitCode, 0);
    const auto expected = readAudio(file("reference.wav"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.outName);
        juce::StringArray arguments { path("drums.wav"), "-o", path(c.outName) };
        arguments.addArray(settings);
        arguments.addArray(c.options);
        const auto run = render(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Compared in both directions: the notice must appear when samples were clipped and must
        // be absent for the float output.
        EXPECT_EQ(run.output.find("samples beyond full scale were clipped") != std::string::npos, c.clips)
            << run.output;
        auto written = file(c.outName);
        if (written.getFileExtension().isEmpty())
            written = written.withFileExtension(".flac");
        const auto out = readAudio(written);
        EXPECT_EQ(out.format, c.formatName);
        ASSERT_EQ(out.samples.getNumSamples(), expected.samples.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.samples.getNumSamples(); ++i)
            {
                const float x = expected.samples.getSample(ch, i);
                // For the integer formats the reference is limited to -1..1 first: a sample of 1.2
                // is expected back as 1.0, within one step.
                ASSERT_NEAR(out.samples.getSample(ch, i), c.clips ? std::clamp(x, -1.0f, 1.0f) : x, c.tolerance) << i;
            }
    }
}

TEST_F(RenderTool, TailRendersTheTailLengthAfterTheInput)
{
    struct Case
    {
        juce::StringArray options;
        int extraFrames;
    };
    // The expected extra length is the tail in seconds times the rate: 0.25 x 48000 = 12000 and
    // 0.17 x 48000 = 8160. The last case shows that nothing is added without the option.
    const Case cases[] {
        { { "--tail" }, 12000 },                                                                           // 0.25 s
        { { "--tail", "--engine", "Gate Shaper", "--set", "gtHold=20", "--set", "gtRelease=100" }, 8160 }, // 0.17 s
        { {}, 0 },
    };
    const auto input = drums(48000.0, 0.25);
    writeStereo(file("drums.wav"), input, 48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options.joinIntoString(" "));
        juce::StringArray arguments { path("drums.wav"), "-o", path("out.wav"), "--force" };
        arguments.addArray(c.options);
        const auto run = render(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(readAudio(file("out.wav")).samples.getNumSamples(), static_cast<int>(input.size()) + c.extraFrames);
    }
}

TEST_F(RenderTool, SummaryAndPlotDescribeTheRender)
{
    writeStereo(file("drums.wav"), drums(48000.0, 1.0), 48000.0);
    // The plot is named without an extension, and the image is looked for as plot.png below. Both
    // shaping controls stand at their ends so that the gain visibly moves.
    const auto run = render({ path("drums.wav"), "-o", path("out.wav"), "--plot", path("plot"), "--engine", "Classic",
                              "--set", "clAttack=100", "--set", "clSustain=-100" });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Fragments of the summary, spaces included, since the columns are aligned. "lowest -"
    // requires that the gain really was reduced at some point.
    for (const char* line :
         { "settings  Classic, 2 settings", "audio     48000 Hz, stereo in, stereo out, 1.000 s", "input     peak  ",
           "output    peak", "gain      lowest -", "latency   0 samples", "plot      " })
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    const auto image = juce::ImageFileFormat::loadFrom(file("plot.png"));
    ASSERT_TRUE(image.isValid());
    // These are the sizes set by kImageWidth and kImageHeight in WaveformPlot.cpp and have to
    // follow them.
    EXPECT_EQ(image.getWidth(), 1600);
    EXPECT_EQ(image.getHeight(), 880);
}

TEST_F(RenderTool, PresetListNamesEveryFactoryPreset)
{
    const auto run = render({ "--preset", "list" });
    EXPECT_EQ(run.exitCode, 0);
    // Indices are padded to four characters and count from 0, so an entry with 108 means that at
    // least 109 presets are listed.
    EXPECT_NE(run.output.find("   0  Drum Slam / Drums / Bus / Bus Slam"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" 108  "), std::string::npos) << run.output;
}

TEST_F(RenderTool, DrumLoopAssemblesEightSecondsOfRecordedDrums)
{
    if (! kKit.isDirectory())
        GTEST_SKIP() << "hydrogen-drumkits is not installed";
    const auto made = runProcess({ kDrumLoopTool.getFullPathName(), "-o", path("loop.wav") });
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto loop = readAudio(file("loop.wav"));
    ASSERT_EQ(loop.samples.getNumChannels(), 2);
    // 4 bars of 4 beats at half a second each make 8 seconds. The allowance of 0.0001 s is about
    // five frames at 48000 Hz, room for rounding to whole frames.
    EXPECT_NEAR(loop.samples.getNumSamples() / loop.sampleRate, 8.0, 1.0e-4); // 4 bars at 120 BPM
    // The loudest sample over both channels has to lie at -3 dB, a gain of about 0.708.
    EXPECT_NEAR(juce::Decibels::gainToDecibels(loop.samples.getMagnitude(0, loop.samples.getNumSamples())), -3.0, 0.01);
    // The second run meets the file of the first, so it must refuse with the usage code.
    EXPECT_EQ(runProcess({ kDrumLoopTool.getFullPathName(), "-o", path("loop.wav") }).exitCode, 1)
        << "kept without --force";
}
} // namespace
} // namespace brm
