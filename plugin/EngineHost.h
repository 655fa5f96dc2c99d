#pragma once

#include "engines/EngineList.h"
#include "parameters/EngineTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>

/**
    Holds one instance of every engine and runs the selected one: builds its record from the
    parameter tree per chunk, hands it over when any byte changed (or a restore forced it),
    and reads its meter value. The engines sit in a tuple in EngineId order and the selected one
    is visited by index; no virtuals. An index outside 0..15 asserts in debug builds and does nothing.
*/
class EngineHost
{
public:
    explicit EngineHost(juce::AudioProcessorValueTreeState& parameters);

    void prepareAll(double sampleRate) noexcept;
    void resetEngine(int engine) noexcept;
    void runEngine(int engine, float* left, float* right, int numSamples) noexcept;
    float meterValue(int engine) const noexcept;

    /** Sets the lookahead delay of every engine that owns one (kHasOwnLookahead). */
    void setOwnLookaheadDelays(int samples) noexcept;
    /** Makes every engine take its record at its next run (after a state restore). */
    void forceUpdateAll() noexcept;

    static bool hasOwnLookahead(int engine) noexcept;

    /** Direct access for tests and tools that inspect one engine. */
    template <typename Engine>
    Engine& engine() noexcept { return std::get<Slot<Engine>>(slots).engine; }

    /** The record the next run of this engine would build from the parameter tree. */
    template <typename Engine>
    typename Engine::Params recordFromParameters() const noexcept { return buildRecord(std::get<Slot<Engine>>(slots)); }

private:
    template <typename Engine>
    struct Slot
    {
        using EngineType = Engine;
        static constexpr size_t kNumValues = Engine::kParamTable.size();
        static_assert(ShapingEngine<Engine>);

        Engine engine;
        typename Engine::Params cachedParams {};
        std::atomic<bool> forceUpdate { true };
        std::array<std::atomic<float>*, kNumValues> sources {};
    };

    template <typename Tuple>
    struct SlotsFor;
    template <typename... Engines>
    struct SlotsFor<std::tuple<Engines...>>
    {
        using Type = std::tuple<Slot<Engines>...>;
    };
    using Slots = typename SlotsFor<EngineTypes>::Type;
    static_assert(std::tuple_size_v<Slots> == kNumEngines);

    template <typename Engine>
    typename Engine::Params buildRecord(const Slot<Engine>& slot) const noexcept
    {
        typename Engine::Params record {};
        for (size_t i = 0; i < Slot<Engine>::kNumValues; ++i)
            Engine::kParamTable[i].store(record, slot.sources[i]->load(std::memory_order_relaxed));
        record.width = engine_params::width(widthSource->load(std::memory_order_relaxed));
        return record;
    }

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
