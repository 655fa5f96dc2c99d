/*
 * Holds everything one plug-in instance needs, from the parameter tree to the audio stages and the
 * link to the host. processBlock hands Channels values from stage to stage, while delays,
 * smoothers and the wet buffer persist between blocks. The measured gain change leaves the audio
 * thread through two atomics, which the view reads and resets for the displays. Members are built
 * in declaration order, which engineHost and view rely on because they are constructed from
 * members declared above them.
 */
#pragma once

#include "dsp/InputGate.h"
#include "dsp/Primitives.h"
#include "dsp/WetEq.h"
#include "plugin/EngineHost.h"
#include "plugin/HostValueHandOver.h"
#include "plugin/ProcessorView.h"
#include "plugin/Realtime.h"
#include "plugin/SpectrumAnalyser.h"
#include "update/UpdateCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace brm
{
/** The plug-in's processor: input gate, lookahead alignment, the selected engine, trim, wet EQ, mix and output. */
class KettleburnProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions
{
public:
    KettleburnProcessor();
    ~KettleburnProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) KETTLEBURN_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
#if JUCE_MAJOR_VERSION >= 8
    // The processor inherits the extensions class itself, so the wrapper's calls arrive at
    // setIComponentHandler below.
    juce::VST3ClientExtensions* getVST3ClientExtensions() override { return this; }
#endif
    void setIComponentHandler(Steinberg::FUnknown* handler) override { hostValueHandOver.setComponentHandler(handler); }

    /** The "engine" parameter truncated to int and clamped to 0..15. */
    int currentEngineIndex() const noexcept;
    int getLookaheadSamples() const noexcept { return lookaheadSamples; }
    double getHostBpm() const noexcept { return hostBpm; }
    EngineHost& getEngineHost() noexcept { return engineHost; }
    /** What the editor's meters and displays read. */
    const ProcessorView& getView() const noexcept { return view; }

    std::atomic<int> currentProgram { -1 };
    /** Set by the first prepare; see getCurrentProgram. */
    std::atomic<bool> hostHasEngaged { false };
    // Extremes since the displays last took them. Publishing only widens the pair and taking it
    // puts both back to 0, so the minimum stays at or below 0 and the maximum at or above it.
    std::atomic<float> gainChangeMinDb { 0.0f };
    std::atomic<float> gainChangeMaxDb { 0.0f };
    juce::AudioProcessorValueTreeState parameters;
    /** Set when the user dismisses the update badge in this instance's editor; not saved. */
    bool updateNoticeDismissed = false;

private:
    // Borrowed pointers into the host's buffer or wetBuffer, good for the current block only: the
    // host may pass another buffer next time, and a resize can move wetBuffer.
    struct Channels
    {
        float* left;
        float* right; // null for a one-channel host buffer
    };

    // The stages of processBlock, in their order.
    Channels prepareHostInput(juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void ensureWetCapacity(int numSamples);
    void runInputGate(Channels host, int numSamples) noexcept;
    void followHostTempo() noexcept;
    int selectEngine() noexcept;
    void refreshFixedStages() noexcept;
    Channels copyToWet(Channels host, int numSamples) noexcept;
    void delayWetInput(int engine, Channels wet, int numSamples) noexcept;
    void runEngineInChunks(int engine, Channels wet, int numSamples) noexcept;
    void applyTrimAndWetEq(Channels wet, int numSamples) noexcept;
    void mixIntoHost(Channels host, Channels wet, int numSamples) noexcept;
    // Overwrites host sample i and advances the dry delay by one step, so it must run once per
    // sample and in order.
    void mixSample(Channels host, Channels wet, int i, float mix, float gain) noexcept;

    void updateLookahead() noexcept;
    WetEqSettings readWetEqSettings() const noexcept;
    void publishGainChange(float lowDb, float highDb) noexcept;
    // Relaxed order is enough because each parameter is a value of its own and no other data is
    // published through it.
    float rawValue(std::atomic<float>* source) const noexcept { return source->load(std::memory_order_relaxed); }

    SpectrumAnalyser spectrumAnalyser;
    InputGate inputGate;
    // Keeps the addresses of these members, so it stays valid for the processor's lifetime and
    // needs no update.
    ProcessorView view { gainChangeMinDb, gainChangeMaxDb, inputGate, spectrumAnalyser };
    EngineHost engineHost;
    // The engine of the previous block; -1 matches no engine.
    int lastEngineIndex = -1;
    WetEq wetEq;
    juce::AudioBuffer<float> wetBuffer;
    // Works on a fraction: the mix parameter is divided by 100 before it gets here, so 50 becomes
    // 0.5.
    juce::LinearSmoothedValue<float> mixSmoother;
    juce::LinearSmoothedValue<float> outputGainSmoother;
    double currentSampleRate = 44100.0;
    // The last usable host tempo, 120 until the host reports one.
    double hostBpm = 120.0;
    // The length now set in the delays; it is -1 only briefly inside prepareToPlay, to force an
    // update.
    int lookaheadSamples = 0;
    // Holds the dry signal back by the reported latency so that it lines up with the wet one.
    LookaheadDelay dryDelay;
    LookaheadDelay wetInputDelay;
    /** This instance's share of the process-wide update poll; given back on destruction. */
    brm::rel::PollTimerShare updatePollShare;

    /** Cached raw values of the global parameters, read once per block. */
    struct GlobalSources
    {
        std::atomic<float>* engine;
        std::atomic<float>* presetTrim;
        std::atomic<float>* mix;
        std::atomic<float>* output;
        std::atomic<float>* lookahead;
        std::atomic<float>* gateOn;
        std::atomic<float>* gateThreshold;
        std::atomic<float>* gateClose;
        std::atomic<float>* gateRange;
        std::atomic<float>* gateAttack;
        std::atomic<float>* gateHold;
        std::atomic<float>* gateRelease;
        std::atomic<float>* gateRatio;
        std::atomic<float>* gtHold;
        std::atomic<float>* gtRelease;
        struct Band
        {
            std::atomic<float>* on;
            std::atomic<float>* type;
            std::atomic<float>* freq;
            std::atomic<float>* gain;
            std::atomic<float>* q;
        };
        std::array<Band, 3> eq;
    };
    // The pointers are filled once in the constructor and point into parameters, which is declared
    // earlier and so outlives them.
    GlobalSources sources;
    // Stores only a reference while the processor is still being built. Being declared after
    // parameters, it is destroyed first and releases the host's handler then.
    HostValueHandOver hostValueHandOver { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KettleburnProcessor)
};
} // namespace brm
