// kettleburn-render: runs audio files offline through the Kettleburn processor.
// See renderUsage() in RenderOptions.cpp for the options.

#include "ProcessorSetup.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "SafeOutputFile.h"
#include "ToolError.h"
#include "WaveformPlot.h"
#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#if JUCE_WINDOWS
 #include <io.h>
 // The progress check in run() is written with the POSIX names; on Windows the same call carries
 // an underscore and the descriptor constant has to be supplied.
 #define isatty _isatty
 #define STDERR_FILENO 2
#else
 #include <unistd.h>
#endif

namespace brm
{
namespace
{
constexpr int kExitBySignal = 128; // plus the signal's number, as shells report it
constexpr int kProgressIntervalMs = 100;
// Up to 12 files each keep a line from start to end. With 13 or more, only running files get one,
// followed by a line with the count of finished files.
constexpr int kMaxProgressLines = 12;
constexpr int kProgressBarWidth = 30;

// Set by the signal handler, read by the worker threads through renderAll() and by run() between
// its stages. Nothing sets it back to false, so a cancel holds for the rest of the process.
std::atomic<bool> cancelRequested { false };
std::atomic<int> cancelSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// C linkage, as the signal handler's type asks; static, as nothing outside this file calls it.
extern "C" {
// A handler may interrupt any code, even an allocation or a stream write, so it does no more than
// store into two atomics. Messages and clean-up are left to the normal threads.
static void requestCancel(int signalNumber)
{
    // The number goes in before the flag, so a thread that sees the flag set also finds a signal
    // number for the exit code and not the initial 0.
    cancelSignal.store(signalNumber);
    cancelRequested.store(true);
}
}

/** Every signal that ends a process by default and can be caught stops the renders cleanly. */
void cancelOnTerminatingSignals()
{
    for (const int signalNumber : {
             SIGINT, SIGTERM
#if ! JUCE_WINDOWS
                 ,
                 SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM
#endif
         })
        std::signal(signalNumber, requestCancel);
}

// Call it only once cancelRequested is set; the exit code is built from the stored signal, for
// example 128 + 15 = 143 for SIGTERM.
int cancelledExitCode()
{
    std::cerr << "kettleburn-render: cancelled; unfinished outputs were removed" << std::endl;
    return kExitBySignal + cancelSignal.load();
}

// getChildFile() returns an absolute path unchanged, so both kinds of path work. An empty path
// would give the working directory itself, which is why callers test for an empty option first.
juce::File resolve(const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile(path); }

// Makes two spellings of one path compare equal, such as "a/../x.wav" and "x.wav" or a link and
// its target. The weak form also accepts files that do not exist yet, as outputs usually do not.
// If the lookup fails, the plain full path is compared instead.
std::string canonicalPath(const juce::File& file)
{
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(file.getFullPathName().toStdString(), error);
    return error ? file.getFullPathName().toStdString() : path.string();
}

/** A path as the user would type it: relative when below the working directory. */
juce::String shown(const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf(cwd) ? file.getRelativePathFrom(cwd) : file.getFullPathName();
}

// A trailing slash marks a folder even when it does not exist yet. Without the slash only an
// existing folder counts, so for a single input "-o renders" is otherwise taken as a file name.
bool namesFolder(const juce::String& path) { return path.endsWithChar('/') || resolve(path).isDirectory(); }

/** With several inputs, -o and --plot take a folder; a name like "out.wav" is a slip, not a folder. */
void refuseFileNameForFolder(const juce::String& option, const juce::String& path, const char* what,
                             const juce::StringArray& fileExtensions)
{
    if (namesFolder(path))
        return;
    // Only the listed extensions are refused. A new folder called "takes.v2" passes, because its
    // dot does not make it look like an audio file or a plot.
    const auto extension = resolve(path).getFileExtension().toLowerCase();
    if (fileExtensions.contains(extension))
        throw usageError((option + " " + path + " names a file; several inputs need " + what).toStdString());
}

// The file name and --format must agree. "take.wav" accepts both WAV formats and defaults to
// float, so wav24 has to be requested; "take.flac" with --format wav24 is a usage error.
// Upper-case extensions match as well.
OutputFormat formatForFile(const juce::File& file, std::optional<OutputFormat> requested)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
    {
        if (requested == OutputFormat::flac)
            throw usageError(("--format flac does not fit the name " + file.getFileName()).toStdString());
        return requested.value_or(OutputFormat::floatWav);
    }
    if (extension == ".flac")
    {
        if (requested && *requested != OutputFormat::flac)
            throw usageError(("--format " + juce::String(requested == OutputFormat::wav24 ? "wav24" : "wav")
                              + " does not fit the name " + file.getFileName())
                                 .toStdString());
        return OutputFormat::flac;
    }
    throw usageError(
        ("cannot tell the output format from " + file.getFileName() + "; name it .wav or .flac").toStdString());
}

/** Inputs, outputs and plots, checked so that nothing is overwritten by mistake. */
struct Plan
{
    std::vector<RenderTarget> targets;
    OutputFormat format = OutputFormat::floatWav;
    // Each stays an empty File when its option does not call for it; createFolder() and the claims
    // in checkNothingIsClobbered() skip empty ones.
    juce::File outputFolder, plotFolder, stateFile;
};

// Turns the options into full paths without touching the disk beyond looking. Overwrites and
// duplicates are left to checkNothingIsClobbered(), which needs the complete plan.
Plan planOutputs(const RenderOptions& options)
{
    Plan plan;
    plan.format = options.format.value_or(OutputFormat::floatWav);
    const bool several = options.inputs.size() > 1;
    // With several inputs -o is treated as a folder whatever it looks like, and the checks below
    // then reject names that are plainly files.
    const bool outputIsFolder = options.output.isNotEmpty() && (several || namesFolder(options.output));
    if (outputIsFolder)
    {
        plan.outputFolder = resolve(options.output);
        if (plan.outputFolder.existsAsFile())
            throw usageError(
                ("-o " + options.output + " names a file; several inputs need an output folder").toStdString());
        refuseFileNameForFolder("-o", options.output, "an output folder", { ".wav", ".flac" });
    }
    else if (options.output.isNotEmpty())
    {
        // Reached with at most one input. The name may change plan.format here, so the format is
        // settled before the loop below builds any names from it.
        auto file = resolve(options.output);
        if (! file.hasFileExtension(""))
            plan.format = formatForFile(file, options.format);
        else
            file = file.withFileExtension(formatExtension(plan.format));
        // Holds the output until the loop fills in the input. The resize() below keeps this entry
        // for one input and drops it when there is none, as with --save-state alone.
        plan.targets.push_back({ {}, file, {} });
    }

    const bool plotIsFolder = options.plot.isNotEmpty() && (several || namesFolder(options.plot));
    if (plotIsFolder)
    {
        plan.plotFolder = resolve(options.plot);
        if (plan.plotFolder.existsAsFile())
            throw usageError(
                ("--plot " + options.plot + " names a file; several inputs need a plot folder").toStdString());
        refuseFileNameForFolder("--plot", options.plot, "a plot folder", { ".png" });
    }

    // One target per input, in the same order, so index i means the same file in both lists.
    plan.targets.resize(static_cast<size_t>(options.inputs.size()));
    for (int i = 0; i < options.inputs.size(); ++i)
    {
        auto& target = plan.targets[static_cast<size_t>(i)];
        target.input = resolve(options.inputs[i]);
        const auto stem = target.input.getFileNameWithoutExtension();
        const auto extension = formatExtension(plan.format);
        // When -o names a single file neither branch applies, as the target already carries its
        // output. By default "take.aif" becomes "take-kettleburn.wav" in the input's own folder.
        if (outputIsFolder)
            target.output = plan.outputFolder.getChildFile(stem + extension);
        else if (options.output.isEmpty())
            target.output = target.input.getSiblingFile(stem + "-kettleburn" + extension);
        if (plotIsFolder)
            target.plot = plan.plotFolder.getChildFile(stem + ".png");
        else if (options.plot.isNotEmpty())
        {
            // Only a single input gets here, since several inputs always make --plot a folder. The
            // plot is therefore never shared between targets.
            target.plot = resolve(options.plot);
            if (target.plot.hasFileExtension(""))
                target.plot = target.plot.withFileExtension(".png");
            else if (! target.plot.hasFileExtension(".png"))
                throw usageError(("the plot is a PNG; name it .png, not " + target.plot.getFileName()).toStdString());
        }
    }
    if (options.saveStateFile.isNotEmpty())
        plan.stateFile = resolve(options.saveStateFile);
    return plan;
}

// Runs before anything is written, so a refusal leaves the disk as it was. All inputs are
// collected first: an output must not hit any input of the run, not just its own.
void checkNothingIsClobbered(const Plan& plan, bool force)
{
    std::set<std::string> inputs;
    for (const auto& target : plan.targets)
        inputs.insert(canonicalPath(target.input));

    std::set<std::string> written;
    // Registers one path to be written and throws at the first conflict. --force lifts only the
    // last check; replacing an input, a folder or another output of the same run is refused
    // regardless.
    auto claim = [&](const juce::File& file, const char* what) {
        if (file == juce::File())
            return;
        const auto path = canonicalPath(file);
        if (inputs.count(path) > 0)
            throw usageError(
                (juce::String(what) + " " + shown(file) + " is also an input; choose another name").toStdString());
        // insert() reports false when the path was claimed before. "a/x.wav" and "b/x.wav" sent to
        // one folder both become "x.wav" and end here.
        if (! written.insert(path).second)
            throw usageError(
                ("two outputs would be written to " + shown(file) + "; inputs need different names").toStdString());
        if (file.isDirectory())
            throw usageError((juce::String(what) + " " + shown(file) + " is a folder").toStdString());
        if (file.exists() && ! force)
            throw usageError(
                (juce::String(what) + " " + shown(file) + " already exists; use --force to replace it").toStdString());
    };
    for (const auto& target : plan.targets)
    {
        claim(target.output, "the output");
        claim(target.plot, "the plot");
    }
    claim(plan.stateFile, "the state file");
}

// An empty File means no folder was asked for. createDirectory() also makes missing parents, and
// an existing folder is left alone.
void createFolder(const juce::File& folder)
{
    if (folder != juce::File() && ! folder.isDirectory() && folder.createDirectory().failed())
        throw ioError(("cannot create the folder " + folder.getFullPathName()).toStdString());
}

/** Creates and removes a temporary file beside an output, so that a missing or read-only
    folder is found before the render instead of after it. */
void checkWritable(const juce::File& file, const char* what)
{
    // No file wanted, for example a target without a plot.
    if (file == juce::File())
        return;
    SafeOutputFile probe(file);
    if (probe.createStream() == nullptr)
        throw ioError(
            ("cannot write " + juce::String(what) + file.getFullPathName() + ": " + probe.error()).toStdString());
}

void writeStateFile(const juce::File& file, const juce::MemoryBlock& state, bool force)
{
    SafeOutputFile output(file);
    {
        // The stream lives in its own scope so that it is closed before commit() puts the file in
        // place. A failed open or write is recorded with fail() and reported below, keeping the
        // more specific error if there already is one.
        auto stream = output.createStream();
        if (stream == nullptr || ! stream->write(state.getData(), state.getSize()))
            output.fail(output.error().isNotEmpty() ? output.error() : juce::String("write failed"));
    }
    if (! output.commit(force))
        throw ioError(("cannot write the state file " + file.getFullPathName() + ": " + output.error()).toStdString());
}

/** Applies --state, --preset, --engine and --set, in this order, and returns the state blob. */
juce::MemoryBlock configure(KettleburnProcessor& processor, const RenderOptions& options)
{
    if (options.stateFile.isNotEmpty())
    {
        const auto blob = ProcessorSetup::readStateFile(resolve(options.stateFile));
        processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    }
    // Looked up before the preset, because the engine narrows the search among presets that share
    // a name. It is applied only after the preset.
    std::optional<int> engine;
    if (options.engine.isNotEmpty())
        engine = ProcessorSetup::findEngine(options.engine);
    if (options.preset.isNotEmpty())
    {
        const int index = ProcessorSetup::findPreset(processor, options.preset, engine);
        const int presetEngine = factoryPresets()[static_cast<size_t>(index)].engine;
        // Both options were given and contradict each other. Refusing is clearer than letting the
        // later step put a preset's values under a different engine.
        if (engine && *engine != presetEngine)
            throw usageError(("preset \"" + processor.getProgramName(index) + "\" belongs to engine "
                              + kEngineTable[static_cast<size_t>(presetEngine)].name + ", not "
                              + kEngineTable[static_cast<size_t>(*engine)].name)
                                 .toStdString());
        processor.setCurrentProgram(index);
    }
    // After a preset the check above has already made the two agree; without one this is what
    // selects the engine, on top of any loaded state.
    if (engine)
        ProcessorSetup::applySetting(processor, "engine", juce::String(*engine));
    // Applied last and in command-line order, so single values override what the state, the preset
    // and the engine brought.
    for (const auto& [id, value] : options.settings)
        ProcessorSetup::applySetting(processor, id, value);

    // Captured after every step, so the blob holds the final settings. The same blob goes to the
    // jobs and to --save-state.
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

/** Redraws one bar per running file on the terminal, in place. */
class ProgressDisplay
{
public:
    void draw(const std::vector<std::unique_ptr<RenderJob>>& jobs)
    {
        juce::StringArray lines;
        int finished = 0;
        for (const auto& job : jobs)
        {
            finished += job->isFinished() ? 1 : 0;
            // A small batch lists waiting and finished files too; a large one lists only what is
            // running, which keeps the block of lines short.
            const bool show = jobs.size() <= static_cast<size_t>(kMaxProgressLines)
                              || (job->isStarted() && ! job->isFinished());
            if (show)
                lines.add(barLine(*job));
        }
        if (jobs.size() > static_cast<size_t>(kMaxProgressLines))
            lines.add("  " + juce::String(finished) + " of " + juce::String(static_cast<int>(jobs.size()))
                      + " files done");

        // The frame is built as one string and written at once, to avoid flicker. It moves up over
        // the previous frame, clears and rewrites each line, then clears whatever is left below
        // when fewer lines are drawn than last time.
        juce::String text = rewind();
        for (const auto& line : lines)
            text << "\x1b[2K" << line << "\n";
        text << "\x1b[J";
        linesDrawn = lines.size();
        std::cerr << text << std::flush;
    }

    // Removes the bars so that summaries and errors start on a clean line. Without a previous
    // frame it only clears from the cursor down.
    void erase()
    {
        std::cerr << rewind() << "\x1b[J" << std::flush;
        linesDrawn = 0;
    }

private:
    // Moves the cursor to the start of the first line drawn last time. It counts printed lines, so
    // nothing else may write to the terminal between two frames.
    juce::String rewind() const { return linesDrawn > 0 ? "\x1b[" + juce::String(linesDrawn) + "F" : juce::String(); }

    static juce::String barLine(const RenderJob& job)
    {
        const float progress = job.isStarted() ? job.progress() : 0.0f;
        // A progress of 0.5 fills 15 of the 30 places.
        const int filled = juce::roundToInt(progress * kProgressBarWidth);
        auto name = job.getTarget().input.getFileName();
        // 29 characters plus three dots make 32, so the padding to 33 leaves at least one space
        // before the bar.
        if (name.length() > 32)
            name = name.substring(0, 29) + "...";
        // The result is read only once the job reports that it has finished, as a worker may still
        // be filling it in before that.
        const auto state = ! job.isFinished()
                               ? juce::String(juce::roundToInt(progress * 100.0f)).paddedLeft(' ', 3) + "%"
                               : juce::String(job.getResult().ok ? "done" : "failed");
        return "  " + name.paddedRight(' ', 33) + "[" + juce::String::repeatedString("#", filled)
               + juce::String::repeatedString(".", kProgressBarWidth - filled) + "] " + state;
    }

    int linesDrawn = 0;
};

juce::String durationText(juce::int64 frames, double sampleRate)
{
    return juce::String(double(frames) / sampleRate, 3) + " s";
}

// Zero has no logarithm and gets its own text, padded to the same width. A gain of 0.5 gives 20 *
// log10(0.5), shown as "-6.0".
juce::String dbfs(double gain)
{
    return gain > 0.0 ? juce::String(20.0 * std::log10(gain), 1).paddedLeft(' ', 6) + " dBFS"
                      : juce::String("  -inf dBFS");
}

juce::String gainText(float db)
{
    constexpr float kShownAsZeroDb = 0.005f; // two decimals: no "-0.00"
    if (std::abs(db) < kShownAsZeroDb)
        return "0.00 dB";
    return (db > 0.0f ? "+" : "") + juce::String(db, 2) + " dB";
}

void printSummary(const RenderJob& job, const RenderSettings& settings)
{
    const auto& r = job.getResult();
    const auto& t = job.getTarget();
    auto& out = std::cout;
    out << shown(t.input) << " -> " << shown(t.output) << " (" << formatDescription(settings.format) << ")\n";
    out << "  settings  " << settings.description << ", block "
        << (settings.randomBlocks ? juce::String("random") : juce::String(settings.blockSize)) << "\n";
    out << "  audio     " << juce::String(r.sampleRate, 0) << " Hz, " << (r.inputChannels == 1 ? "mono" : "stereo")
        << " in, stereo out, " << durationText(r.inputFrames, r.sampleRate);
    if (r.tailFrames > 0)
        out << " + " << durationText(r.tailFrames, r.sampleRate) << " tail";
    out << "\n";
    out << "  input     peak " << dbfs(r.input.peak) << "   RMS " << dbfs(r.input.rms()) << "\n";
    out << "  output    peak " << dbfs(r.output.peak) << "   RMS " << dbfs(r.output.rms()) << "\n";
    out << "  gain      lowest " << gainText(r.gainMinDb) << ", highest " << gainText(r.gainMaxDb)
        << " (engine meter)\n";
    out << "  latency   " << r.latencySamples << " samples";
    if (r.latencySamples > 0)
        out << (settings.compensateLatency ? ", compensated" : ", not compensated");
    out << "\n";
    if (r.plotWritten)
        out << "  plot      " << shown(t.plot) << "\n";
    if (r.input.nonFinite > 0)
        out << "  warning   " << r.input.nonFinite << " input samples were not finite (NaN or Inf)\n";
    if (r.output.nonFinite > 0)
        out << "  warning   " << r.output.nonFinite << " output samples were not finite (NaN or Inf)\n";
    if (r.clippedSamples > 0)
        out << "  warning   " << r.clippedSamples << " samples beyond full scale were clipped in the "
            << formatDescription(settings.format) << "\n";
    out << std::flush;
}

// Goes from cheap to costly: help and listings, settings, output plan, input checks, writable
// checks, then rendering. Bad usage and unusable files are thus found before any audio is
// processed. Errors leave as exceptions for main(), except those of single jobs, which are
// reported at the end.
int run(const RenderOptions& options)
{
    if (options.help)
    {
        std::cout << renderUsage();
        return kExitOk;
    }

    KettleburnProcessor setup;
    if (options.listEngines)
        return ProcessorSetup::printEngines(std::cout), kExitOk;
    if (options.listPresets)
        return ProcessorSetup::printPresets(setup, std::cout), kExitOk;
    if (options.listParameters)
        return ProcessorSetup::printParameters(setup, std::cout), kExitOk;
    // Saving a state needs no audio, so --save-state alone is a complete command.
    if (options.inputs.isEmpty() && options.saveStateFile.isEmpty())
        throw usageError("no input files (see --help)");

    // The jobs keep a reference to this object, so it must outlive them and stay unchanged while
    // they run. It is declared ahead of them for that reason.
    RenderSettings settings;
    settings.state = configure(setup, options);
    settings.description = ProcessorSetup::describeSettings(setup, static_cast<int>(options.settings.size()));
    settings.blockSize = options.blockSize;
    settings.randomBlocks = options.randomBlocks;
    settings.tail = options.tail;
    settings.compensateLatency = options.compensateLatency;
    settings.force = options.force;

    auto plan = planOutputs(options);
    // Taken from the plan and not from the options, because the name given to -o can decide the
    // format.
    settings.format = plan.format;
    checkNothingIsClobbered(plan, options.force);

    // Collects the errors of all inputs so that one run shows every bad file. main() prefixes only
    // the first line with the program name, so the separator brings it for the others.
    juce::StringArray inputErrors;
    for (auto& target : plan.targets)
        if (const auto error = checkInput(target); error.isNotEmpty())
            inputErrors.add(error);
    if (! inputErrors.isEmpty())
        throw ioError(inputErrors.joinIntoString("\nkettleburn-render: ").toStdString());
    // Last chance to stop before the first file is written.
    if (cancelRequested.load())
        return cancelledExitCode();

    if (plan.stateFile != juce::File())
    {
        writeStateFile(plan.stateFile, settings.state, options.force);
        if (! options.quiet)
            std::cout << "state     " << shown(plan.stateFile) << "\n";
    }
    if (plan.targets.empty())
        return kExitOk;
    // The folders must exist before the probes below, which create their temporary files inside
    // them.
    createFolder(plan.outputFolder);
    createFolder(plan.plotFolder);
    for (const auto& target : plan.targets)
    {
        checkWritable(target.output, "");
        checkWritable(target.plot, "the plot ");
    }

    std::vector<std::unique_ptr<RenderJob>> jobs;
    for (const auto& target : plan.targets)
        jobs.push_back(std::make_unique<RenderJob>(target, settings));

    {
        // The message thread does not dispatch while the workers run: the processors' timers stay
        // idle, so a worker can build and destroy its processor without racing a timer callback.
        const bool showProgress = ! options.quiet && ::isatty(STDERR_FILENO) != 0;
        ProgressDisplay display;
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        std::thread renders([&] {
            renderAll(jobs, options.jobs, cancelRequested);
            // The flag changes under the lock, so the waiting thread cannot test it, miss the
            // notification and then sleep through it.
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            // wait_for() returns false on each timeout, which redraws the bars about ten times a
            // second, and true as soon as the renders are done. The lock is released during the
            // wait, and the other thread needs it only at the very end.
            while (! changed.wait_for(lock, std::chrono::milliseconds(kProgressIntervalMs), [&] { return finished; }))
                if (showProgress)
                    display.draw(jobs);
        }
        // Joined before the results are read and before the locals captured by reference go out of
        // scope.
        renders.join();
        if (showProgress)
            display.erase();
    }

    // A cancel takes precedence over the results: no summaries are printed, even for jobs that had
    // completed.
    if (cancelRequested.load())
        return cancelledExitCode();
    int exitCode = kExitOk;
    // One failed file does not hide the others. Each good one still gets its summary, while the
    // exit code reports the failure. Errors are printed even with --quiet.
    for (const auto& job : jobs)
    {
        if (job->getResult().ok)
        {
            if (! options.quiet)
                printSummary(*job, settings);
        }
        else
        {
            std::cerr << "kettleburn-render: " << job->getResult().error << std::endl;
            exitCode = kExitFailedIo;
        }
    }
    return exitCode;
}
} // namespace
} // namespace brm

// Installs the signal handlers before any work starts, keeps JUCE initialised for as long as run()
// uses processors, and turns a ToolError into a message and its exit code.
int main(int argc, char** argv)
{
    using namespace brm;
    std::vector<juce::String> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(juce::String::fromUTF8(argv[i]));

    cancelOnTerminatingSignals();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    int exitCode = kExitOk;
    try
    {
        exitCode = run(parseRenderOptions(arguments));
    }
    catch (const ToolError& error)
    {
        std::cerr << "kettleburn-render: " << error.what() << std::endl;
        exitCode = error.exitCode;
    }
    // A summary or listing that never arrived (a full disk, a closed pipe) is a failed output.
    std::cout.flush();
    // Only a successful run is turned into a failure here; an earlier error or a cancel keeps its
    // own exit code.
    if (! std::cout.good() && exitCode == kExitOk)
    {
        std::cerr << "kettleburn-render: cannot write to standard output" << std::endl;
        exitCode = kExitFailedIo;
    }
    return exitCode;
}
