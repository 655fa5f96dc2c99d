// kettleburn_bench_peers: our built LV2 beside Debian's dynamics plug-ins, each loaded through
// the same lilv host, on one recorded drum loop, 48 kHz, 512-frame blocks, pinned to one core,
// best of several rounds. Prints ns per stereo frame, the share of one core, each engine's ratio
// to its closest peer, the block costs at 32-frame buffers and the heap per instance.
//
// usage: kettleburn_bench_peers [--loop FILE.wav] [--bundle DIR] [--lv2-dir DIR] [--rounds N]
//                               [--cpu N] [--smoke] [--controls BUNDLE URI]

#include "PeerTable.h"
#include "PluginRun.h"

#include "engines/EngineId.h"
#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"
#include "plugin/KettleburnProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <thread>

namespace brm
{
namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kSmallBlockSize = 32;
constexpr int kDefaultRounds = 3;
// At 48 kHz this is 12000 frames, so the synthetic loop holds a single hit in a smoke run.
constexpr double kSmokeSeconds = 0.25;
// A block counts as a spike when it takes strictly more than this many medians. The limit only
// shapes the printed figures; exceeding it does not change the exit code.
constexpr double kSpikeLimitToMedian = 3.0;

struct Options
{
    std::string loopFile;
    std::string bundle = KETTLEBURN_LV2_BUNDLE;
    std::string lv2Dir = "/usr/lib/lv2";
    int rounds = kDefaultRounds;
    // Negative means the core the process happens to be on when pinToOneCore runs.
    int cpu = -1;
    bool smoke = false;
    // When set, main lists this plug-in's control ports and exits without measuring.
    std::optional<std::pair<std::string, std::string>> listControls;
};

[[noreturn]] void usage(const std::string& message)
{
    std::cerr << "kettleburn_bench_peers: " << message << "\n"
              << "usage: kettleburn_bench_peers [--loop FILE.wav] [--bundle DIR] [--lv2-dir DIR] [--rounds N] [--cpu N]"
                 " [--smoke] [--controls BUNDLE URI]\n";
    std::exit(2);
}

// Reads the arguments from left to right, so a repeated option keeps its last value. A round count
// of 0, or text that atoi reads as 0, becomes 1, which guarantees that every timed instance gets
// at least one round.
Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Advances the loop's own index through the capture, so the value is not read again as an
        // option. Whatever comes next is taken, even if it starts with two dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(option + " needs a value");
            return argv[++i];
        };
        if (option == "--loop")
            options.loopFile = value();
        else if (option == "--bundle")
            options.bundle = value();
        else if (option == "--lv2-dir")
            options.lv2Dir = value();
        else if (option == "--rounds")
            options.rounds = std::max(1, std::atoi(value().c_str()));
        else if (option == "--cpu")
            options.cpu = std::atoi(value().c_str());
        else if (option == "--smoke")
            options.smoke = true;
        else if (option == "--controls")
        {
            // The bundle is read in its own statement because C++ leaves the order of function
            // arguments open: two value() calls inside make_pair could swap the bundle and the
            // URI.
            auto bundle = value();
            options.listControls = std::make_pair(bundle, value());
        }
        else
            usage("unknown option " + option);
    }
    // Applied after the loop so that a smoke run has one round wherever --rounds stands on the
    // command line.
    if (options.smoke)
        options.rounds = 1;
    return options;
}

/** Timing on one core: the scheduler would otherwise move us between cores mid-round. */
int pinToOneCore(int requested)
{
    const int cpu = requested >= 0 ? requested : sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<size_t>(cpu), &set);
    // Pid 0 means the calling thread, and threads it starts later inherit the mask. On failure the
    // result is -1, which main reports as not pinned, and the run goes on.
    return sched_setaffinity(0, sizeof(set), &set) == 0 ? cpu : -1;
}

/** Synthetic hits when no recorded loop is at hand: a decaying noise burst twice a second. */
StereoLoop syntheticLoop(double seconds)
{
    StereoLoop loop;
    const auto frames = static_cast<size_t>(seconds * kSampleRate);
    loop.left.resize(frames);
    loop.right.resize(frames);
    // The fixed seed gives the same noise on every run, so timings from separate runs rest on the
    // same input.
    juce::Random random(7);
    const auto hitSpacing = static_cast<size_t>(kSampleRate / 2);
    for (size_t i = 0; i < frames; ++i)
    {
        const double sinceHit = double(i % hitSpacing) / kSampleRate;
        // Starts at 0.8 on the hit, falls to about 0.04 after 0.1 s (0.8 * e^-3) and is close to
        // silence when the next hit comes at 0.5 s. Each plug-in thus sees both loud attacks and
        // very quiet tails.
        const float envelope = 0.8f * static_cast<float>(std::exp(-sinceHit * 30.0));
        loop.left[i] = envelope * (random.nextFloat() * 2.0f - 1.0f);
        loop.right[i] = envelope * (random.nextFloat() * 2.0f - 1.0f);
    }
    loop.source = "synthetic drum bursts";
    return loop;
}

// A smokeSeconds of 0 means no limit. An empty path, a missing file and an unreadable format all
// leave the reader null and end in the synthetic loop, 8 s or 384000 frames long in a full run,
// without counting as a failure.
StereoLoop loadLoop(const std::string& file, double smokeSeconds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (! file.empty())
        reader.reset(formats.createReaderFor(juce::File(juce::String::fromUTF8(file.c_str()))));
    if (reader == nullptr)
    {
        std::cout << "no drum loop " << (file.empty() ? "given" : "at " + file)
                  << " (make one with kettleburn-drumloop);"
                  << " using synthetic drum bursts\n";
        return syntheticLoop(smokeSeconds > 0.0 ? smokeSeconds : 8.0);
    }
    auto frames = static_cast<int>(reader->lengthInSamples);
    if (smokeSeconds > 0.0)
        frames = std::min(frames, static_cast<int>(smokeSeconds * kSampleRate));
    juce::AudioBuffer<float> buffer(2, frames);
    // With both channel flags set, JUCE copies a mono file into both channels, so the loop is
    // always stereo.
    reader->read(&buffer, 0, frames, 0, true, true);
    StereoLoop loop;
    loop.left.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + frames);
    loop.right.assign(buffer.getReadPointer(1), buffer.getReadPointer(1) + frames);
    // The samples are not resampled here; the rate is kept so that main can point out a file that
    // was not recorded at 48 kHz.
    loop.recordedRate = reader->sampleRate;
    loop.source = file;
    return loop;
}

struct Row
{
    std::string plugin, setting;
    double nsPerFrame = 0.0;
};

// A core has 1e9 ns per second and must deliver 48000 frames in that time, so 100 ns per frame is
// 4.8e6 ns, or 0.48 % of the core.
double coreShareAt48k(double nsPerFrame) { return nsPerFrame * kSampleRate * 1e-9 * 100.0; }

/** Every instance measured, kept alive so the rounds can interleave them. */
struct Job
{
    std::string plugin, setting;
    std::unique_ptr<PluginRun> run;
    // Points into the caller's Results, which must outlive the rounds and must not move its slots
    // while jobs are pending.
    std::optional<Row>* result;
    // Far above any real time, so the first round always replaces it.
    double bestNs = 1e300;
};

/**
    Load on a shared machine drifts over seconds, so each round runs every instance once,
    in turn, and each keeps its best round: a slow stretch then costs all of them alike.
*/
class InterleavedRounds
{
public:
    explicit InterleavedRounds(const StereoLoop& audio) : loop(audio) {}

    /** Loads and warms one instance (settings settle, caches and pages warm); false when it failed. */
    bool add(const std::string& plugin, const std::string& setting, const PluginSetting& how,
             std::optional<Row>& result, bool required = false)
    {
        try
        {
            auto run = std::make_unique<PluginRun>(how, kSampleRate, kBlockSize);
            // This pass only warms the instance and its time is dropped. The job is queued after
            // it, so a plug-in that throws while loading or warming never enters the rounds and
            // its result stays empty.
            run->processLoop(loop);
            jobs.push_back({ plugin, setting, std::move(run), &result });
            return true;
        }
        catch (const Lv2Error& error)
        {
            // The required flag changes only the printed word. Whether a failure affects the exit
            // code depends on what the caller does with the returned false.
            std::cout << (required ? "FAILED  " : "skipped ") << plugin << " (" << setting << "): " << error.what()
                      << "\n";
            return false;
        }
    }

    /** Runs the rounds and fills the results; false when an instance gave non-finite output. */
    bool run(int rounds)
    {
        // Rounds are the outer loop, so jobs A and B run as A B A B A B over three rounds.
        // Swapping the loops would put all of A's rounds in one stretch of time and let a slow
        // spell hit A alone.
        for (int round = 0; round < rounds; ++round)
            for (auto& job : jobs)
                job.bestNs = std::min(job.bestNs, job.run->processLoop(loop));
        bool allFinite = true;
        for (auto& job : jobs)
        {
            // Checked after the timing, so the check adds nothing to the measured figures. A job
            // that fails it leaves its result empty and shows as a dash in the ratios, while the
            // remaining jobs are still reported.
            if (! job.run->outputIsFinite())
            {
                std::cout << "FAILED  " << job.plugin << " (" << job.setting << "): the output is not finite\n";
                allFinite = false;
                continue;
            }
            *job.result = Row { job.plugin, job.setting, job.bestNs / double(loop.size()) };
            std::printf("  %-34s %-30s %9.1f ns/frame %7.3f %% of a core%s\n", job.plugin.c_str(), job.setting.c_str(),
                        (*job.result)->nsPerFrame, coreShareAt48k((*job.result)->nsPerFrame),
                        job.run->isDualMono() ? " (2 x mono)" : "");
        }
        // Destroys every plug-in instance before the small-buffer and heap sections start. The
        // figures survive because they were copied into the caller's results.
        jobs.clear();
        return allFinite;
    }

private:
    // Only a reference is kept, so the loop must outlive this object.
    const StereoLoop& loop;
    std::vector<Job> jobs;
};

const FactoryPreset& firstPresetOf(int engine)
{
    const int index = firstFactoryPresetOf(engine);
    // A negative index is clamped to 0, the first preset in the table, since the cast to size_t
    // would otherwise turn it into a huge position.
    return factoryPresets()[static_cast<size_t>(std::max(index, 0))];
}

PluginSetting ourEngineAtDefaults(const Options& options, int engine)
{
    return { options.bundle, {}, { { "engine", float(engine) } }, {} };
}

PluginSetting ourFactoryPreset(const Options& options, const FactoryPreset& preset)
{
    PluginSetting setting { options.bundle, {}, { { "engine", float(preset.engine) } }, {} };
    for (const auto& [id, value] : preset.values)
        setting.patchValues.emplace_back(id, value);
    // The trim is a field of its own, outside preset.values, so it has to be added separately for
    // the preset to run with its trim.
    setting.patchValues.emplace_back("presetTrim", preset.trimDb);
    return setting;
}

// An empty optional means that no valid timing exists, whether the plug-in was absent, failed to
// load or gave non-finite output; the printing code turns it into a dash.
struct Results
{
    std::optional<Row> fresh;
    std::array<std::optional<Row>, kNumEngines> engineDefault, enginePreset;
    // Keyed by Peer::name. Adding an entry to a std::map does not move the others, so the pointers
    // held by waiting jobs stay valid while more peers are added.
    std::map<std::string, std::optional<Row>> peerDefault, peerActive;
    bool ourFailure = false;
};

void addOurs(const Options& options, InterleavedRounds& rounds, Results& results)
{
    auto& failed = results.ourFailure;
    // The call stands on the right of |=, which does not short-circuit, so one failed instance
    // does not keep the later ones from being tried. The empty lists mean that no value is set on
    // the fresh instance.
    failed |= ! rounds.add("Kettleburn fresh instance", "Drum Slam, every control 0", { options.bundle, {}, {}, {} },
                           results.fresh, true);
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        const std::string name = std::string("Kettleburn ") + kEngineTable[size_t(engine)].name;
        const auto& preset = firstPresetOf(engine);
        failed |= ! rounds.add(name, "defaults", ourEngineAtDefaults(options, engine),
                               results.engineDefault[size_t(engine)], true);
        failed |= ! rounds.add(name, std::string("preset ") + preset.name, ourFactoryPreset(options, preset),
                               results.enginePreset[size_t(engine)], true);
    }
}

void addPeers(const Options& options, InterleavedRounds& rounds, Results& results)
{
    for (const auto& peer : peerTable())
    {
        const auto bundle = (std::filesystem::path(options.lv2Dir) / peer.bundle).string();
        // An LV2 bundle must have a manifest.ttl, so its absence is taken as not installed. The
        // peer is then skipped without making the run fail.
        if (! std::filesystem::exists(std::filesystem::path(bundle) / "manifest.ttl"))
        {
            std::cout << "skipped " << peer.name << ": not installed (" << bundle
                      << "; scripts/bench-peers.sh installs it)\n";
            continue;
        }
        // The return value is ignored on purpose of the exit code: a peer that does not load costs
        // its own rows only. Indexing the map creates the empty slot that the job fills later.
        rounds.add(peer.name, "defaults", { bundle, peer.uri, {}, {} }, results.peerDefault[peer.name]);
        if (! peer.activeControls.empty())
            rounds.add(peer.name, peer.activeLabel, { bundle, peer.uri, {}, peer.activeControls },
                       results.peerActive[peer.name]);
    }
}

// Below 1 means ours is faster: 150 ns against a peer's 100 ns gives 1.50. A missing row or a peer
// time of zero gives a dash padded to the same five characters, which keeps the columns aligned.
std::string ratioText(const std::optional<Row>& ours, const std::optional<Row>& theirs)
{
    if (! ours || ! theirs || theirs->nsPerFrame <= 0.0)
        return "    -";
    char text[32];
    std::snprintf(text, sizeof text, "%5.2f", ours->nsPerFrame / theirs->nsPerFrame);
    return text;
}

std::string nsText(const std::optional<Row>& row)
{
    if (! row)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", row->nsPerFrame);
    return text;
}

// Reads what InterleavedRounds::run has stored, so it must come after the rounds; before them
// every column would be a dash.
void printRatios(const Results& results)
{
    std::cout
        << "\nEach engine against its closest peer (our ns/frame / the peer's; default vs default, active vs active)\n";
    std::printf("%-14s %17s  %-34s %17s  %13s\n", "engine", "ns/frame def/act", "closest peer", "ns/frame def/act",
                "ratio def/act");
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        const std::string peer = closestPeerOfEngine()[size_t(engine)];
        // A peer that was never added and one that was added but got no timing both come back
        // empty, so the caller needs a single check.
        const auto findRow = [&](const std::map<std::string, std::optional<Row>>& rows) -> std::optional<Row> {
            const auto it = rows.find(peer);
            return it == rows.end() ? std::nullopt : it->second;
        };
        const auto peerDefault = findRow(results.peerDefault);
        auto peerActive = findRow(results.peerActive);
        if (! peerActive)
            peerActive = peerDefault; // a peer with no active setting of its own
        const auto& ours = results.engineDefault[size_t(engine)];
        const auto& oursActive = results.enginePreset[size_t(engine)];
        std::printf("%-14s %8s / %6s  %-34s %8s / %6s  %s / %s\n", kEngineTable[size_t(engine)].name,
                    nsText(ours).c_str(), nsText(oursActive).c_str(), peer.c_str(), nsText(peerDefault).c_str(),
                    nsText(peerActive).c_str(), ratioText(ours, peerDefault).c_str(),
                    ratioText(oursActive, peerActive).c_str());
    }
    if (results.fresh)
        std::printf("fresh instance: %.1f ns/frame, %.3f %% of one core at 48 kHz\n", results.fresh->nsPerFrame,
                    coreShareAt48k(results.fresh->nsPerFrame));
}

// Takes the values by copy because nth_element reorders them, while the callers need their blocks
// in playing order. The position is rounded down without interpolation: for 1000 blocks, 0.999 *
// 999 gives index 998, the second largest.
double percentile(std::vector<double> values, double fraction)
{
    // Without this, size() - 1 would wrap around to a huge number.
    if (values.empty())
        return 0.0;
    const auto at = static_cast<size_t>(fraction * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return values[at];
}

void keepFastestPerBlock(const std::vector<double>& blocks, std::vector<double>& fastest)
{
    // True on the first round, when the list is still empty, and it starts every position at a
    // value that any real time beats. Rounds of 5, 9, 5 and 6, 5, 5 then leave 5, 5, 5.
    if (fastest.size() != blocks.size())
        fastest.assign(blocks.size(), 1e300);
    for (size_t i = 0; i < blocks.size(); ++i)
        fastest[i] = std::min(fastest[i], blocks[i]);
}

/** Each round plays the same loop, so a block the plug-in itself makes costly (a transform every
    few thousand samples, say) is costly in every round, while one another process interrupted is
    not: the fastest round per block position shows what the plug-in's own blocks cost. */
void printFastestPerBlock(const std::vector<double>& fastest, int rounds)
{
    if (fastest.empty())
        return;
    // This is the median of the per-position minima, so it can lie below the median of any single
    // round.
    const double median = percentile(fastest, 0.5);
    const double worst = *std::max_element(fastest.begin(), fastest.end());
    const auto spikes = static_cast<size_t>(
        std::count_if(fastest.begin(), fastest.end(), [&](double ns) { return ns > kSpikeLimitToMedian * median; }));
    std::printf("  per block position, fastest of %d rounds: median %.2f us, worst %.2f us (%.1f x median),"
                " %zu of %zu over %.0f x median\n",
                rounds, median * 1e-3, worst * 1e-3, worst / median, spikes, fastest.size(), kSpikeLimitToMedian);
}

/** Times every 32-frame block of one plug-in over the rounds and prints the best round (by its
    worst block) and the fastest round per block position. */
bool timeSmallBlocks(const PluginSetting& setting, const Options& options, const StereoLoop& loop)
{
    PluginRun run(setting, kSampleRate, kSmallBlockSize);
    // An untimed pass, so that first-use costs do not appear as spikes in the first round.
    run.processLoop(loop);
    std::vector<double> blocks, fastestPerBlock;
    double bestWorst = 1e300, medianOfBest = 0.0, p999OfBest = 0.0, nsOfBest = 0.0;
    size_t spikesOfBest = 0;
    for (int round = 0; round < options.rounds; ++round)
    {
        run.timeBlocks(loop, blocks);
        keepFastestPerBlock(blocks, fastestPerBlock);
        const double worst = *std::max_element(blocks.begin(), blocks.end());
        // All figures come from the round with the smallest worst block, even if another round had
        // a lower median. With worst blocks of 40 us and 25 us, the second round supplies the
        // median, the percentile and the spike count together, so they describe one and the same
        // pass.
        if (worst < bestWorst)
        {
            bestWorst = worst;
            // The summed block time is the base for the spike rate: 12 spikes in 0.3 s of
            // processing make 40 per second.
            nsOfBest = std::accumulate(blocks.begin(), blocks.end(), 0.0);
            medianOfBest = percentile(blocks, 0.5);
            p999OfBest = percentile(blocks, 0.999);
            spikesOfBest = static_cast<size_t>(std::count_if(
                blocks.begin(), blocks.end(), [&](double ns) { return ns > kSpikeLimitToMedian * medianOfBest; }));
        }
    }
    // The time in which 32 frames play at 48 kHz, about 667 us; a worst block of 40 us uses 6 % of
    // it.
    const double deadlineNs = kSmallBlockSize / kSampleRate * 1e9;
    std::printf(
        "  median block %.2f us, 99.9th percentile %.2f us, worst %.2f us (%.1f x median, %.1f %% of the %.0f us deadline;"
        " goal at most %.0f x median)\n",
        medianOfBest * 1e-3, p999OfBest * 1e-3, bestWorst * 1e-3, bestWorst / medianOfBest,
        bestWorst / deadlineNs * 100.0, deadlineNs * 1e-3, kSpikeLimitToMedian);
    // Interruptions from outside come at a rate per second, so a plug-in whose blocks take longer
    // is hit more often; the rate per second spent in its blocks compares plug-ins fairly.
    std::printf("  blocks over %.0f x median: %zu of %zu (%.0f per second spent in its blocks)\n", kSpikeLimitToMedian,
                spikesOfBest, blocks.size(), double(spikesOfBest) / (nsOfBest * 1e-9));
    printFastestPerBlock(fastestPerBlock, options.rounds);
    // Only non-finite output makes this false; missing the spike goal is printed but does not fail
    // the run.
    return run.outputIsFinite();
}

/** The spike goal: at small buffers no block may cost much more than the median block. A plug-in
    that does next to nothing, timed the same way, shows what the machine itself adds. */
bool measureSmallBlocks(const Options& options, const StereoLoop& loop)
{
    std::cout << "\nFresh instance at " << kSmallBlockSize
              << "-frame buffers, no editor (per block, best round by worst block)\n";
    bool ok = false;
    try
    {
        ok = timeSmallBlocks({ options.bundle, {}, {}, {} }, options, loop);
    }
    catch (const Lv2Error& error)
    {
        std::cout << "FAILED  the fresh instance at " << kSmallBlockSize << " frames: " << error.what() << "\n";
        return false;
    }
    const auto& reference = peerTable().back();
    const auto bundle = (std::filesystem::path(options.lv2Dir) / reference.bundle).string();
    // A smoke run, or a machine without the reference plug-in, ends here with our own result.
    if (options.smoke || ! std::filesystem::exists(std::filesystem::path(bundle) / "manifest.ttl"))
        return ok;
    std::cout << "The same for " << reference.name << ", which does next to nothing, on the same core\n";
    try
    {
        // The result is dropped, so the reference cannot change the exit code.
        timeSmallBlocks({ bundle, reference.uri, {}, {} }, options, loop);
    }
    catch (const Lv2Error& error)
    {
        std::cout << "skipped " << reference.name << ": " << error.what() << "\n";
    }
    return ok;
}

/** The processor alone, constructed and prepared in this process, as the LV2 wrapper does it. */
std::size_t processorHeapBytes()
{
    // Declared before the processors so that JUCE's message handling outlives both of them.
    const juce::ScopedJuceInitialiser_GUI juce;
    {
        KettleburnProcessor first; // process-wide singletons and the shared timer land here, not in the count
        first.prepareToPlay(kSampleRate, kBlockSize);
        // Taken while the first processor is alive and before the second is constructed, so the
        // difference covers the second one's constructor as well as its preparation.
        const std::size_t before = heapInUseBytes();
        KettleburnProcessor second;
        second.setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
        second.prepareToPlay(kSampleRate, kBlockSize);
        const std::size_t after = heapInUseBytes();
        // The sizes are unsigned, so a heap that shrank in between gives 0 instead of wrapping
        // around.
        return after > before ? after - before : 0;
    }
}

struct HeapUse
{
    std::size_t first = 0, further = 0;
};

/** A second instance shows what each further instance costs; the first also pays the library's statics. */
std::optional<HeapUse> heapOfTwoInstances(const PluginSetting& setting)
{
    try
    {
        PluginRun first(setting, kSampleRate, kBlockSize);
        // The first instance is still alive here, which keeps the library loaded, so its statics
        // are not paid for again.
        PluginRun second(setting, kSampleRate, kBlockSize);
        return HeapUse { first.heapBytes(), second.heapBytes() };
    }
    catch (const Lv2Error&)
    {
        // The caller prints no row for an empty result.
        return std::nullopt;
    }
}

void printHeap(const Options& options)
{
    std::cout << "\nHeap per instance at 48 kHz (instantiate + activate through the LV2 host; glibc's in-use bytes,"
                 " chunk overhead included; the first instance in a process also pays its library's statics)\n";
    std::printf("  %-46s %14s %14s\n", "plug-in", "per instance", "first instance");
    const auto print = [](const std::string& name, const std::optional<HeapUse>& heap, const char* note) {
        if (heap)
            std::printf("  %-46s %10.1f KiB %10.1f KiB%s\n", name.c_str(), double(heap->further) / 1024.0,
                        double(heap->first) / 1024.0, note);
    };
    print("Kettleburn", heapOfTwoInstances({ options.bundle, {}, {}, {} }), "");
    for (const auto& peer : peerTable())
    {
        const auto bundle = (std::filesystem::path(options.lv2Dir) / peer.bundle).string();
        if (std::filesystem::exists(std::filesystem::path(bundle) / "manifest.ttl"))
        {
            const PluginSetting setting { bundle, peer.uri, {}, {} };
            const auto heap = heapOfTwoInstances(setting);
            // Asking for the mono layout takes one more short-lived instance, built only when both
            // heap instances loaded.
            const bool dualMono = heap && PluginRun(setting, kSampleRate, kBlockSize).isDualMono();
            print(peer.name, heap, dualMono ? " (2 x mono)" : "");
        }
    }
    std::printf("  %-46s %10.1f KiB   (constructor + prepareToPlay in this process, no LV2 wrapper)\n",
                "KettleburnProcessor alone", double(processorHeapBytes()) / 1024.0);
}

void listControls(const std::string& bundle, const std::string& uri)
{
    // Opens the host directly and plays no audio. The printed symbols are the names that
    // activeControls in the peer table uses.
    Lv2Host host(bundle, uri, kSampleRate, kBlockSize);
    std::cout << uri << ": " << host.numInputs() << " audio in, " << host.numOutputs() << " audio out\n";
    for (const auto& control : host.controls())
        std::printf("  %-24s %-32s %10g .. %-10g default %g\n", control.symbol.c_str(), control.name.c_str(),
                    control.minimum, control.maximum, control.defaultValue);
}
} // namespace
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    const Options options = parseOptions(argc, argv);
    if (options.listControls)
    {
        listControls(options.listControls->first, options.listControls->second);
        return 0;
    }
    // Pinned before any plug-in is created, so loading, warming and timing all happen under the
    // same mask.
    const int cpu = pinToOneCore(options.cpu);
    const StereoLoop loop = loadLoop(options.loopFile, options.smoke ? kSmokeSeconds : 0.0);
    std::cout << "Kettleburn side by side: " << loop.size() << " frames of " << loop.source;
    if (loop.recordedRate > 0.0 && loop.recordedRate != kSampleRate)
        std::cout << " (recorded at " << loop.recordedRate << " Hz, run as is)";
    std::cout << ", " << kSampleRate << " Hz, " << kBlockSize << "-frame blocks, best of " << options.rounds
              << " rounds, " << (cpu >= 0 ? "pinned to core " + std::to_string(cpu) : std::string("not pinned")) << " ("
              << std::thread::hardware_concurrency() << " cores)\n";
    if (options.smoke)
        std::cout << "smoke run: too short for meaningful numbers\n";

    Results results;
    // Declared after the loop and the results it points into, so it is destroyed before them.
    InterleavedRounds rounds(loop);
    addOurs(options, rounds, results);
    addPeers(options, rounds, results);
    std::cout << "\nns per stereo frame, share of one core at 48 kHz\n";
    // Must follow both add calls, since only queued jobs are timed. Non-finite output from any
    // timed instance, a peer included, also sets the failure flag.
    results.ourFailure |= ! rounds.run(options.rounds);
    printRatios(results);
    // Kept in a variable so that the heap table is printed even when this part fails.
    const bool smallBlocksOk = measureSmallBlocks(options, loop);
    printHeap(options);
    // Gives 1 for a failed measurement, while usage() exits with 2 for a wrong command line, so a
    // script can tell the two apart.
    return results.ourFailure || ! smallBlocksOk ? 1 : 0;
}
