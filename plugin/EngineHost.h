#pragma once

#include "engines/ClassicEngine.h"
#include "engines/ClipperEngine.h"
#include "engines/DrumBusEngine.h"
#include "engines/DrumShaperEngine.h"
#include "engines/DrumSlamEngine.h"
#include "engines/FetFeedbackEngine.h"
#include "engines/FetSnapEngine.h"
#include "engines/GateShaperEngine.h"
#include "engines/MultibandEngine.h"
#include "engines/OptoSustainEngine.h"
#include "engines/RestorerEngine.h"
#include "engines/SmoothEngine.h"
#include "engines/SpectralEngine.h"
#include "engines/SustainerEngine.h"
#include "engines/TapeRoundEngine.h"
#include "engines/VcaPunchEngine.h"
#include "parameters/EngineTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>

/**
    Holds one instance of every engine and runs the selected one: builds its record from the
    parameter tree per chunk, hands it over when any byte changed (or a restore forced it),
    and reads its meter value. Dispatch is a switch on the engine index; no virtuals.
*/
class EngineHost
{
public:
    explicit EngineHost(juce::AudioProcessorValueTreeState& parameters);

    void prepareAll(double sampleRate) noexcept;
    void resetEngine(int engine) noexcept;
    void runEngine(int engine, float* left, float* right, int numSamples) noexcept;
    float meterValue(int engine) const noexcept;

    /** Sets the own lookahead delays of engines 0, 2, 3, 4, 8, 9, 13, in that order. */
    void setOwnLookaheadDelays(int samples) noexcept;
    /** Makes every engine take its record at its next run (after a state restore). */
    void forceUpdateAll() noexcept;

    static bool hasOwnLookahead(int engine) noexcept;

    /** Direct access for tests and tools that inspect one engine. */
    template <typename Engine>
    Engine& engine() noexcept { return std::get<Slot<Engine>>(slots).engine; }

private:
    template <typename Engine>
    struct Slot
    {
        using EngineType = Engine;
        static constexpr size_t kNumValues = Engine::kParamIds.size();
        static_assert(std::is_trivially_copyable_v<typename Engine::Params>);
        static_assert(sizeof(typename Engine::Params) % 4 == 0, "records hold 4-byte fields only");

        Engine engine;
        typename Engine::Params cachedParams {};
        std::atomic<bool> forceUpdate { true };
        std::array<std::atomic<float>*, kNumValues> sources {};
    };

    using Slots = std::tuple<Slot<ClassicEngine>, Slot<MultibandEngine>, Slot<DrumShaperEngine>, Slot<SmoothEngine>,
                             Slot<VcaPunchEngine>, Slot<FetSnapEngine>, Slot<OptoSustainEngine>, Slot<ClipperEngine>,
                             Slot<RestorerEngine>, Slot<GateShaperEngine>, Slot<DrumBusEngine>, Slot<SpectralEngine>,
                             Slot<TapeRoundEngine>, Slot<SustainerEngine>, Slot<FetFeedbackEngine>, Slot<DrumSlamEngine>>;
    static_assert(std::tuple_size_v<Slots> == kNumEngines);

    template <typename Engine>
    typename Engine::Params buildRecord(const Slot<Engine>& slot) const noexcept;

    /** Calls fn(slot) on the slot of engine index e. */
    template <typename Fn>
    void visit(int engine, Fn&& fn) noexcept;
    template <typename Fn>
    void visit(int engine, Fn&& fn) const noexcept;

    template <typename Fn>
    void forEach(Fn&& fn) noexcept
    {
        std::apply([&](auto&... slot) { (fn(slot), ...); }, slots);
    }

    Slots slots;
    std::atomic<float>* widthSource = nullptr;
    double sampleRate = 44100.0;
};
