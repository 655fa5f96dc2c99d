/*
 * Feeds each host block into two paths that share one cleaned and gated input. The dry path stays
 * in the host's buffer; the wet one is copied to wetBuffer, run through the selected engine,
 * trimmed and equalised, then blended back over the dry. The constructor caches pointers to the
 * parameter atomics, and the block stages read through them. prepareToPlay has to come before
 * processBlock, since it sets up the rate, delays, wet buffer and smoothers. Engine choice,
 * lookahead and EQ settings are read again in each block, so a change takes effect at a block
 * boundary.
 */
#include "plugin/KettleburnProcessor.h"

#include "editor/KettleburnEditor.h"
#include "parameters/EngineTable.h"
#include "parameters/ParamLayout.h"

namespace brm
{
namespace
{
// The longest piece an engine gets at once. A block of 100 samples runs as 32, 32, 32 and 4, with
// the meter read after each piece.
constexpr int kChunkSize = 32;
// The longest lookahead choice, 2 ms, is 96 samples at 48 kHz and would reach this bound only at
// 500 kHz.
constexpr int kMaxLookaheadSamples = 1000;
constexpr double kSmoothingSeconds = 0.05;

// The ID must exist in the layout: JUCE returns null for an unknown one, and rawValue dereferences
// the pointer unchecked.
std::atomic<float>* rawSource(juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    auto* source = parameters.getRawParameterValue(id);
    jassert(source != nullptr);
    return source;
}

/** Lowers (or raises) a published value; retries while ours is still beyond the stored one. */
template <typename Compare>
void publishExtreme(std::atomic<float>& target, float value, Compare beyond) noexcept
{
    float stored = target.load(std::memory_order_relaxed);
    // A failed exchange reloads stored, so the next test runs against what another thread just
    // wrote, such as the reset to 0 in takeGainChange. The loop ends without writing once the
    // stored value is at least as extreme.
    while (beyond(value, stored) && ! target.compare_exchange_weak(stored, value, std::memory_order_relaxed))
    {}
}
} // namespace

KettleburnProcessor::KettleburnProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "Kettleburn", ParamLayout::create(ParamLayout::engineNames(), kDefaultEngine)),
      engineHost(parameters)
{
    sources.engine = rawSource(parameters, "engine");
    sources.presetTrim = rawSource(parameters, "presetTrim");
    sources.mix = rawSource(parameters, "mix");
    sources.output = rawSource(parameters, "output");
    sources.lookahead = rawSource(parameters, "lookahead");
    sources.gateOn = rawSource(parameters, "gateOn");
    sources.gateThreshold = rawSource(parameters, "gateThreshold");
    sources.gateClose = rawSource(parameters, "gateClose");
    sources.gateRange = rawSource(parameters, "gateRange");
    sources.gateAttack = rawSource(parameters, "gateAttack");
    sources.gateHold = rawSource(parameters, "gateHold");
    sources.gateRelease = rawSource(parameters, "gateRelease");
    sources.gateRatio = rawSource(parameters, "gateRatio");
    // These two belong to one engine and are kept here only for the tail length.
    sources.gtHold = rawSource(parameters, "gtHold");
    sources.gtRelease = rawSource(parameters, "gtRelease");
    for (int band = 0; band < 3; ++band)
    {
        // Bands count from 0 in the array but from 1 in the IDs, so band 0 reads eq1_on, eq1_type
        // and so on.
        const juce::String prefix = "eq" + juce::String(band + 1);
        auto& b = sources.eq[static_cast<size_t>(band)];
        b.on = rawSource(parameters, prefix + "_on");
        b.type = rawSource(parameters, prefix + "_type");
        b.freq = rawSource(parameters, prefix + "_freq");
        b.gain = rawSource(parameters, prefix + "_gain");
        b.q = rawSource(parameters, prefix + "_q");
    }
    dryDelay.setDelayAndClear(0);
    wetInputDelay.setDelayAndClear(0);
}

KettleburnProcessor::~KettleburnProcessor() = default;

const juce::String KettleburnProcessor::getName() const { return "Brenmoor Kettleburn"; }

int KettleburnProcessor::currentEngineIndex() const noexcept
{
    return juce::jlimit(0, kNumEngines - 1, static_cast<int>(rawValue(sources.engine)));
}

void KettleburnProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostHasEngaged.store(true);
    currentSampleRate = sampleRate;
    // A host rate of 0 or less would give the engines infinite coefficients; they run at 44.1 kHz.
    const double fs = sampleRate > 0.0 ? sampleRate : 44100.0;
    inputGate.prepare(fs);
    engineHost.prepareAll(fs);
    // With the current choice recorded, selectEngine sees a change in the first block only if the
    // parameter has moved since.
    lastEngineIndex = currentEngineIndex();

    // No computed length is negative, so -1 gets updateLookahead past its early return: the delays
    // are set and cleared even when the length stays the same.
    lookaheadSamples = -1;
    updateLookahead();

    wetEq.prepare(sampleRate, readWetEqSettings());
    wetBuffer.setSize(2, std::max(1, maximumExpectedSamplesPerBlock));
    spectrumAnalyser.prepare(sampleRate);

    mixSmoother.reset(sampleRate, kSmoothingSeconds);
    // Current and target are set together so that playback starts at the parameter's value instead
    // of gliding there from an old one.
    mixSmoother.setCurrentAndTargetValue(rawValue(sources.mix) / 100.0f);
    outputGainSmoother.reset(sampleRate, kSmoothingSeconds);
    outputGainSmoother.setCurrentAndTargetValue(dbToGainOrSilence(rawValue(sources.output)));
}

void KettleburnProcessor::releaseResources() {}

// The choice counts milliseconds: 2 at 44.1 kHz gives 88.2, rounded to 88 samples. The engines'
// own delays, the dry delay and the wet-input delay all get this one length, which keeps dry and
// wet aligned.
void KettleburnProcessor::updateLookahead() noexcept
{
    const int choice = juce::jlimit(0, 2, static_cast<int>(rawValue(sources.lookahead)));
    const int samples = juce::jlimit(0, kMaxLookaheadSamples,
                                     static_cast<int>(std::lround(choice * 0.001 * currentSampleRate)));
    // This runs in every block; without the early return the delays would be cleared each time and
    // lose the audio they hold.
    if (samples == lookaheadSamples)
        return;
    lookaheadSamples = samples;
    engineHost.setOwnLookaheadDelays(samples);
    dryDelay.setDelayAndClear(samples);
    wetInputDelay.setDelayAndClear(samples);
    if (samples != getLatencySamples())
        setLatencySamples(samples);
}

WetEqSettings KettleburnProcessor::readWetEqSettings() const noexcept
{
    WetEqSettings settings;
    for (size_t band = 0; band < settings.size(); ++band)
    {
        const auto& b = sources.eq[band];
        settings[band].on = rawValue(b.on) > 0.5f;
        settings[band].type = static_cast<int>(rawValue(b.type));
        settings[band].frequencyHz = rawValue(b.freq);
        settings[band].gainDb = rawValue(b.gain);
        settings[band].q = rawValue(b.q);
    }
    return settings;
}

// Widens the range the displays read. Blocks that report lows of -3 and then -5 between two reads
// leave -5.
void KettleburnProcessor::publishGainChange(float lowDb, float highDb) noexcept
{
    publishExtreme(gainChangeMinDb, lowDb, [](float v, float stored) { return v < stored; });
    publishExtreme(gainChangeMaxDb, highDb, [](float v, float stored) { return v > stored; });
}

void KettleburnProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    // The order matters: the gate comes before the wet copy so that both paths are gated, the
    // lookahead is refreshed before the delays run, and the analyser is fed before the mix so that
    // it sees the wet signal alone.
    const Channels host = prepareHostInput(buffer, n);
    ensureWetCapacity(n);
    runInputGate(host, n);
    followHostTempo();
    const int engine = selectEngine();
    refreshFixedStages();
    const Channels wet = copyToWet(host, n);
    delayWetInput(engine, wet, n);
    runEngineInChunks(engine, wet, n);
    applyTrimAndWetEq(wet, n);
    spectrumAnalyser.push(wet.left, wet.right, n);
    mixIntoHost(host, wet, n);
}

KettleburnProcessor::Channels KettleburnProcessor::prepareHostInput(juce::AudioBuffer<float>& buffer,
                                                                    int numSamples) noexcept
{
    // With a mono input the second channel carries no input of its own, so it takes a copy of the
    // first before anything reads it.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() > 1)
        buffer.copyFrom(1, 0, buffer, 0, 0, numSamples);
    const Channels host { buffer.getWritePointer(0),
                          buffer.getNumChannels() > 1 ? buffer.getWritePointer(1) : nullptr };

    // Hosts and upstream plug-ins do send NaN or Inf now and then; taken as silence before the
    // gate, so neither the dry path nor any filter, envelope or delay state ever holds one.
    zeroNonFiniteSamples(host.left, numSamples);
    if (host.right != nullptr)
        zeroNonFiniteSamples(host.right, numSamples);
    return host;
}

// Old content need not survive a resize, because copyToWet fills both channels for the whole block
// before a later stage reads them.
void KettleburnProcessor::ensureWetCapacity(int numSamples)
{
    // The only allocation the audio thread can make: a block longer than the prepared maximum.
    if (wetBuffer.getNumSamples() < numSamples)
        wetBuffer.setSize(2, numSamples, false, false, true);
}

void KettleburnProcessor::runInputGate(Channels host, int numSamples) noexcept
{
    // The gate takes gateClose as a distance below the threshold: -40 and -46 give 6, and a
    // gateClose above the threshold gives 0.
    const float gateThreshold = rawValue(sources.gateThreshold);
    inputGate.setParameters(gateThreshold, std::max(gateThreshold - rawValue(sources.gateClose), 0.0f),
                            rawValue(sources.gateRange), rawValue(sources.gateAttack), rawValue(sources.gateHold),
                            rawValue(sources.gateRelease), rawValue(sources.gateRatio),
                            rawValue(sources.gateOn) > 0.5f);
    inputGate.process(host.left, host.right, numSamples);
}

// Without a play head, a position or a tempo above 1, the last tempo stays. Others are clamped, so
// 10 becomes 20 and 1500 becomes 999.
void KettleburnProcessor::followHostTempo() noexcept
{
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 1.0)
                hostBpm = juce::jlimit(20.0, 999.0, *bpm);
}

// A newly chosen engine is reset before its first block, so it does not carry on from whatever it
// held when it last ran.
int KettleburnProcessor::selectEngine() noexcept
{
    const int engine = currentEngineIndex();
    if (engine != lastEngineIndex)
    {
        engineHost.resetEngine(engine);
        lastEngineIndex = engine;
    }
    return engine;
}

void KettleburnProcessor::refreshFixedStages() noexcept
{
    wetEq.setTargets(readWetEqSettings());
    updateLookahead();
}

KettleburnProcessor::Channels KettleburnProcessor::copyToWet(Channels host, int numSamples) noexcept
{
    const Channels wet { wetBuffer.getWritePointer(0), wetBuffer.getWritePointer(1) };
    std::copy_n(host.left, numSamples, wet.left);
    // A one-channel host buffer feeds both wet channels, so the engines and the EQ get two
    // channels in either case.
    std::copy_n(host.right != nullptr ? host.right : host.left, numSamples, wet.right);
    return wet;
}

void KettleburnProcessor::delayWetInput(int engine, Channels wet, int numSamples) noexcept
{
    // The wet-input delay runs for every engine so that it always holds the latest input: after a
    // switch from an engine with its own delay it continues the audio instead of replaying
    // whatever it held when an engine without one last ran. Without a lookahead it holds nothing.
    if (wetInputDelay.getDelay() == 0)
        return;
    // Such an engine delays the signal itself. The delay is fed from copies and its output
    // dropped, since delaying wet here as well would apply the lookahead twice.
    if (EngineHost::hasOwnLookahead(engine))
        for (int i = 0; i < numSamples; ++i)
        {
            float l = wet.left[i], r = wet.right[i];
            wetInputDelay.process(l, r);
        }
    else
        for (int i = 0; i < numSamples; ++i)
            wetInputDelay.process(wet.left[i], wet.right[i]);
}

void KettleburnProcessor::runEngineInChunks(int engine, Channels wet, int numSamples) noexcept
{
    // Both extremes start at 0, so the published range includes it: meters of -2 and -5 give -5 to
    // 0.
    float low = 0.0f, high = 0.0f;
    for (int start = 0; start < numSamples; start += kChunkSize)
    {
        const int count = std::min(kChunkSize, numSamples - start);
        engineHost.runEngine(engine, wet.left + start, wet.right + start, count);
        const float meter = engineHost.meterValue(engine);
        low = std::min(low, meter);
        high = std::max(high, meter);
    }
    publishGainChange(low, high);
}

void KettleburnProcessor::applyTrimAndWetEq(Channels wet, int numSamples) noexcept
{
    const float trim = dbToGainOrSilence(rawValue(sources.presetTrim));
    for (int i = 0; i < numSamples; ++i)
    {
        wet.left[i] = trim * wet.left[i];
        wet.right[i] = trim * wet.right[i];
    }
    // The whole block at once, with the bits the bands give sample by sample.
    wetEq.processBlock(wet.left, wet.right, numSamples);
}

// Blends as gain * (mix * wet + (1 - mix) * dry): with mix 0.25, gain 1, wet 0.8 and dry 0.4 the
// result is 0.2 + 0.3 = 0.5.
void KettleburnProcessor::mixIntoHost(Channels host, Channels wet, int numSamples) noexcept
{
    mixSmoother.setTargetValue(rawValue(sources.mix) / 100.0f);
    outputGainSmoother.setTargetValue(dbToGainOrSilence(rawValue(sources.output)));
    int i = 0;
    // Both smoothers advance once per sample until the slower one arrives; one that has finished
    // keeps returning its target.
    for (; i < numSamples && (mixSmoother.isSmoothing() || outputGainSmoother.isSmoothing()); ++i)
        mixSample(host, wet, i, mixSmoother.getNextValue(), outputGainSmoother.getNextValue());
    // Both glides done: the smoothers return their targets from here on.
    const float m = mixSmoother.getTargetValue();
    const float g = outputGainSmoother.getTargetValue();
    // The plain loop below takes its dry samples straight from the host buffer and writes two
    // channels, so a dry delay or a missing right channel needs mixSample instead.
    if (dryDelay.getDelay() != 0 || host.right == nullptr)
    {
        for (; i < numSamples; ++i)
            mixSample(host, wet, i, m, g);
        return;
    }
    const float dryShare = 1.0f - m;
    for (; i < numSamples; ++i)
    {
        host.left[i] = g * (m * wet.left[i] + dryShare * host.left[i]);
        host.right[i] = g * (m * wet.right[i] + dryShare * host.right[i]);
    }
}

void KettleburnProcessor::mixSample(Channels host, Channels wet, int i, float m, float g) noexcept
{
    // The dry samples are read first because the host buffer is also the output. With one channel
    // the left sample stands in for the right, so the delay still gets a pair.
    float dl = host.left[i];
    float dr = host.right != nullptr ? host.right[i] : dl;
    if (dryDelay.getDelay() != 0)
        dryDelay.process(dl, dr);
    host.left[i] = g * (m * wet.left[i] + (1.0f - m) * dl);
    if (host.right != nullptr)
        host.right[i] = g * (m * wet.right[i] + (1.0f - m) * dr);
}

double KettleburnProcessor::getTailLengthSeconds() const
{
    // This engine's tail follows its own settings: a hold of 100 ms and a release of 200 ms give
    // 0.3 + 0.05 = 0.35 s.
    if (currentEngineIndex() == static_cast<int>(EngineId::gateShaper))
        return (rawValue(sources.gtHold) + rawValue(sources.gtRelease)) * 0.001 + 0.05;
    return 0.25;
}

// Mono is accepted at the input because prepareHostInput copies it to the second channel; the
// output has to be stereo.
bool KettleburnProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

juce::AudioProcessorEditor* KettleburnProcessor::createEditor() { return new KettleburnEditor(*this); }
} // namespace brm

// The plug-in wrapper calls this for each new instance and owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new brm::KettleburnProcessor(); }
