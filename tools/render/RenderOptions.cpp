/*
 * Turns the command line into a RenderOptions value and supplies the texts that describe the
 * options and formats. One loop takes arguments from a cursor; an option that needs a value pulls
 * it from the same cursor, so the loop never sees that value as an argument of its own. Syntax and
 * number ranges are checked here and reported as usage errors, while names of engines, presets,
 * parameters and files are passed on as text. Two defaults that depend on the whole command line
 * are settled after the loop.
 */
#include "RenderOptions.h"

#include "ToolError.h"

#include <thread>

namespace brm
{
namespace
{
constexpr int kMaxBlockSize = 65536;

struct ArgumentCursor
{
    // Only a reference, so the argument list must outlive the cursor.
    const std::vector<juce::String>& arguments;
    size_t index = 0;

    bool done() const { return index >= arguments.size(); }
    // Does not check the end; call it only while done() is false.
    juce::String next() { return arguments[index++]; }

    /** The value of an option given as "--name value" or "--name=value". */
    juce::String valueFor(const juce::String& option, const std::optional<juce::String>& inlineValue)
    {
        // An inline value wins and leaves the next argument in place. In "--output=a.wav b.wav"
        // the second name is still an input.
        if (inlineValue)
            return *inlineValue;
        if (done())
            throw usageError((option + " needs a value").toStdString());
        // Takes the next argument whatever it looks like, even one that starts with a dash, so a
        // negative number can follow an option directly.
        return next();
    }

    /** A value that names something; an empty one would silently mean "not given". */
    juce::String nameFor(const juce::String& option, const std::optional<juce::String>& inlineValue)
    {
        // Blank text is refused too, but a valid name comes back untrimmed, as spaces can be part
        // of a file name.
        auto value = valueFor(option, inlineValue);
        if (value.trim().isEmpty())
            throw usageError((option + " needs a name, not an empty value").toStdString());
        return value;
    }
};

// Accepts digits only, so a sign or a decimal point is an error and not a silently shortened
// number. The limit of nine digits is tested before the conversion: 999999999 still fits an int,
// while ten digits might not.
int parseInteger(const juce::String& option, const juce::String& text, int low, int high)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly("0123456789") || trimmed.length() > 9 || trimmed.getIntValue() < low
        || trimmed.getIntValue() > high)
        throw usageError((option + " takes a whole number from " + juce::String(low) + " to " + juce::String(high)
                          + ", not \"" + text + "\"")
                             .toStdString());
    return trimmed.getIntValue();
}

// Case and surrounding spaces do not matter, and each format has short aliases beside the names in
// the usage text.
OutputFormat parseFormat(const juce::String& text)
{
    const auto name = text.trim().toLowerCase();
    if (name == "wav" || name == "float" || name == "wav32f")
        return OutputFormat::floatWav;
    if (name == "wav24" || name == "24")
        return OutputFormat::wav24;
    if (name == "flac")
        return OutputFormat::flac;
    throw usageError(("--format takes wav (32-bit float), wav24 or flac (24-bit), not \"" + text + "\"").toStdString());
}

void parseSetting(RenderOptions& options, const juce::String& text)
{
    const int equals = text.indexOfChar('=');
    // Covers both a missing sign (-1) and one in first place (0), which would leave no ID. An
    // empty value after the sign is let through.
    if (equals <= 0)
        throw usageError(("--set takes ID=VALUE, for example --set clAttack=40, not \"" + text + "\"").toStdString());
    // Splits at the first sign only, so a value may contain more of them. Entries are appended in
    // the order given and a repeated ID is kept, leaving the order of application to the caller.
    options.settings.emplace_back(text.substring(0, equals).trim(), text.substring(equals + 1).trim());
}
} // namespace

// Throws a usage error at the first argument it cannot accept. When an option is repeated the
// later value replaces the earlier one, except for --set, which adds up.
RenderOptions parseRenderOptions(const std::vector<juce::String>& arguments)
{
    RenderOptions options;
    ArgumentCursor cursor { arguments };
    bool optionsEnded = false;
    while (! cursor.done())
    {
        const auto argument = cursor.next();
        // After "--" everything is an input, which allows file names that begin with a dash. A
        // lone "-" counts as a file name as well.
        if (optionsEnded || ! argument.startsWithChar('-') || argument == "-")
        {
            // An empty name would resolve to the working folder.
            if (argument.trim().isEmpty())
                throw usageError("an input file name is empty");
            options.inputs.add(argument);
            continue;
        }
        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        auto option = argument;
        std::optional<juce::String> inlineValue;
        // Only long options can carry an inline value; "-o=x" stays whole and is reported as
        // unknown. The split is at the first sign, so "--set=clAttack=40" leaves "clAttack=40" for
        // parseSetting().
        if (argument.startsWith("--") && argument.containsChar('='))
        {
            option = argument.upToFirstOccurrenceOf("=", false, false);
            inlineValue = argument.fromFirstOccurrenceOf("=", false, false);
        }
        // These run only in the branch that matches, so an option without a value never consumes
        // the argument after it.
        auto value = [&] { return cursor.valueFor(option, inlineValue); };
        auto name = [&] { return cursor.nameFor(option, inlineValue); };
        // Rejects forms like "--tail=no", which would otherwise switch the option on.
        auto refuseValue = [&] {
            if (inlineValue)
                throw usageError((option + " takes no value").toStdString());
        };

        if (option == "-h" || option == "--help")
            refuseValue(), options.help = true;
        else if (option == "-o" || option == "--output")
            options.output = name();
        else if (option == "--engine")
            options.engine = name();
        else if (option == "--preset")
            options.preset = name();
        else if (option == "--set")
            parseSetting(options, value());
        else if (option == "--state")
            options.stateFile = name();
        else if (option == "--save-state")
            options.saveStateFile = name();
        else if (option == "--plot")
            options.plot = name();
        else if (option == "--block")
        {
            const auto text = value();
            // The last --block wins: a number after "random" turns random blocks off again, while
            // "random" after a number leaves that size stored but sets the flag.
            if (text.trim().equalsIgnoreCase("random"))
                options.randomBlocks = true;
            else
                options.blockSize = parseInteger(option, text, 1, kMaxBlockSize), options.randomBlocks = false;
        }
        else if (option == "--tail")
            refuseValue(), options.tail = true;
        else if (option == "--compensate-latency")
            refuseValue(), options.compensateLatency = true;
        else if (option == "--format")
            options.format = parseFormat(value());
        else if (option == "--force" || option == "-f")
            refuseValue(), options.force = true;
        else if (option == "--quiet" || option == "-q")
            refuseValue(), options.quiet = true;
        else if (option == "--jobs" || option == "-j")
            options.jobs = parseInteger(option, value(), 1, 1024);
        else if (option == "--list-params")
            refuseValue(), options.listParameters = true;
        else
            throw usageError(("unknown option " + option + " (see --help)").toStdString());
    }

    // The word "list" in place of a name asks for a listing. The text itself stays in the option,
    // so callers must test these flags before looking the name up.
    options.listPresets = options.preset.trim().equalsIgnoreCase("list");
    options.listEngines = options.engine.trim().equalsIgnoreCase("list");
    // parseInteger() refuses 0 for --jobs, so 0 here means the option was not given.
    // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one.
    if (options.jobs == 0)
        options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return options;
}

const char* formatDescription(OutputFormat format)
{
    switch (format)
    {
        case OutputFormat::floatWav:
            return "32-bit float WAV";
        case OutputFormat::wav24:
            return "24-bit WAV";
        case OutputFormat::flac:
            return "24-bit FLAC";
    }
    // Reached only for a value outside the enum. Leaving out a default case lets compilers warn
    // when a new format is not handled above.
    return "";
}

// Both WAV formats share one extension, so a name ending in ".wav" does not tell 24-bit from
// float.
const char* formatExtension(OutputFormat format) { return format == OutputFormat::flac ? ".flac" : ".wav"; }

juce::String renderUsage()
{
    // A raw string, printed exactly as typed here. Nothing ties it to the parser, so a changed
    // option, default or limit has to be changed in this text too.
    return R"(usage: kettleburn-render [options] INPUT... [-o OUT]

Renders audio files (WAV, AIFF, FLAC; mono or stereo; any sample rate) offline through the
Kettleburn processor and prints a summary per file. Several inputs render in parallel.

Settings, applied in this order to a fresh instance:
  --state FILE           load a saved state blob (as written by --save-state)
  --preset NAME|INDEX    factory preset: its name, "engine / category / name" or its index;
                         --preset list prints them all
  --engine NAME|INDEX    select an engine (--engine list prints them); with --preset it picks
                         among presets of the same name
  --set ID=VALUE         set any parameter by ID to a plain value (dB, ms, %, a choice name
                         or index, on/off); repeat as needed; --list-params prints the IDs
  --save-state FILE      write the resulting state blob

Rendering:
  -o, --output OUT       output file for one input, or a folder (made if missing) that gets
                         one file per input under the input's name; default: INPUT-kettleburn.wav
                         next to each input
  --format wav|wav24|flac  32-bit float WAV (default), 24-bit WAV or 24-bit FLAC; taken from
                         the extension of OUT when not given
  --block N|random       host block size (default 512); random: 1 to 1024 samples per block
                         from a fixed seed, so renders repeat exactly
  --tail                 render the processor's tail length after the input
  --compensate-latency   trim the reported latency so the output lines up with the input
  --plot PNG             draw input, output and gain change into a PNG (a folder for several
                         inputs)
  -j, --jobs N           parallel renders (default: one per core)
  -f, --force            replace existing outputs
  -q, --quiet            no progress and no summary; errors only
  -h, --help             this text

Exit codes: 0 ok, 1 bad usage, 2 an input could not be read or an output could not be written.
Stopped by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM) it removes
unfinished outputs and exits with 128 + the signal's number: 130 for SIGINT, 143 for SIGTERM.
Outputs are written under a temporary name and renamed when complete.
)";
}
} // namespace brm
