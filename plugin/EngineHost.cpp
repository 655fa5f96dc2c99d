/*
 * Routes calls that carry a runtime engine index to concretely typed engines held in a tuple,
 * without virtual dispatch. The constructor resolves parameter pointers once, prepareAll() gives
 * each engine the sample rate and a first record, and runEngine() then compares fresh values with
 * the slot's cache before processing. prepareAll() therefore belongs before the first run. The
 * forceUpdate mask, one bit per engine, lets a restore override that comparison.
 */
#include "plugin/EngineHost.h"

#include "plugin/EngineSlots.h"

#include <cstring>

namespace brm
{
namespace
{
// The returned pointer belongs to the parameter tree, so the tree must outlive any use of the
// slots that store it.
std::atomic<float>* requireRawValue(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    auto* value = parameters.getRawParameterValue(id);
    jassert(value != nullptr); // every record field names a parameter of the layout
    return value;
}

template <size_t I, typename Tuple, typename Fn>
bool visitIndex(Tuple& tuple, int index, Fn& fn) noexcept
{
    // Must be a compile-time test: std::get past the last element would not compile.
    if constexpr (I < std::tuple_size_v<std::remove_const_t<Tuple>>)
    {
        if (index == static_cast<int>(I))
        {
            fn(std::get<I>(tuple));
            return true;
        }
        return visitIndex<I + 1>(tuple, index, fn);
    }
    else
    {
        return false;
    }
}

template <typename Fn>
void forEachSlot(EngineHost::Slots& slots, Fn&& fn) noexcept
{
    std::apply([&](auto&... slot) { (fn(slot), ...); }, slots.all);
}

/** Calls fn(slot) on the slot of engine index e. */
template <typename SlotsRef, typename Fn>
void visitSlot(SlotsRef& slots, int engine, Fn&& fn) noexcept
{
    const bool visited = visitIndex<0>(slots.all, engine, fn);
    jassert(visited); // callers pass a clamped engine index
    juce::ignoreUnused(visited);
}
} // namespace

EngineHost::EngineHost(juce::AudioProcessorValueTreeState& parameters) : engineSlots(std::make_unique<Slots>())
{
    engineSlots->widthSource = requireRawValue(parameters, "width");
    forEachSlot(*engineSlots, [&](auto& slot) {
        using Engine = typename std::remove_reference_t<decltype(slot)>::EngineType;
        // sources[i] belongs to row i of the engine's kParamTable.
        for (size_t i = 0; i < slot.sources.size(); ++i)
            slot.sources[i] = requireRawValue(parameters, Engine::kParamTable[i].info.id);
    });
}

// Defined here because unique_ptr needs the complete Slots type to delete it.
EngineHost::~EngineHost() = default;

void EngineHost::prepareAll(double newSampleRate) noexcept
{
    auto& slots = *engineSlots;
    slots.sampleRate = newSampleRate;
    forEachSlot(slots, [&](auto& slot) {
        using Engine = typename std::remove_reference_t<decltype(slot)>::EngineType;
        const auto raw = slots.readRaw(slot);
        const auto record = Slots::recordFrom<Engine>(raw);
        slot.engine.prepare(record, slots.sampleRate);
        // Caching the values just handed over lets the next run skip setParameters() if nothing
        // moved. The pending force bit is dropped for the same reason.
        slot.cachedRaw = raw;
        slots.forceUpdate.fetch_and(~Slots::forceBit(Engine::kEngineId), std::memory_order_relaxed);
    });
}

void EngineHost::resetEngine(int engine) noexcept
{
    visitSlot(*engineSlots, engine, [](auto& slot) { slot.engine.reset(); });
}

void EngineHost::runEngine(int engine, float* left, float* right, int numSamples) noexcept
{
    auto& slots = *engineSlots;
    visitSlot(slots, engine, [&](auto& slot) {
        using Engine = typename std::remove_reference_t<decltype(slot)>::EngineType;
        const auto raw = slots.readRaw(slot);
        // Read before it is cleared: the flag is set only by a state restore.
        const std::uint32_t bit = Slots::forceBit(Engine::kEngineId);
        // The plain load spares the usual chunk an atomic read-modify-write. fetch_and clears only
        // this engine's bit, so the others stay forced until they run.
        const bool forced = (slots.forceUpdate.load(std::memory_order_relaxed) & bit) != 0
                            && (slots.forceUpdate.fetch_and(~bit, std::memory_order_acq_rel) & bit) != 0;
        if (forced || std::memcmp(raw.data(), slot.cachedRaw.data(), sizeof(raw)) != 0)
        {
            const auto record = Slots::recordFrom<Engine>(raw);
            const auto handedOver = Slots::recordFrom<Engine>(slot.cachedRaw);
            // Different raw values can still build an identical record; the engine is then left
            // alone.
            if (forced || std::memcmp(&record, &handedOver, sizeof(record)) != 0)
                slot.engine.setParameters(record);
            slot.cachedRaw = raw; // its record is the one the engine holds either way
        }
        slot.engine.process(left, right, numSamples);
    });
}

float EngineHost::meterValue(int engine) const noexcept
{
    // Stays 0 when the index matches no engine.
    float value = 0.0f;
    const Slots& slots = *engineSlots;
    visitSlot(slots, engine, [&](const auto& slot) { value = slot.engine.meterValueDb(); });
    return value;
}

void EngineHost::setOwnLookaheadDelays(int samples) noexcept
{
    forEachSlot(*engineSlots, [&](auto& slot) {
        using Engine = typename std::remove_reference_t<decltype(slot)>::EngineType;
        // Engines without their own lookahead have this call compiled out, so they need no such
        // member.
        if constexpr (OwnsLookahead<Engine>)
            slot.engine.lookahead.setDelay(samples);
    });
}

void EngineHost::forceUpdateAll() noexcept
{
    // Sets the low kNumEngines bits, 0xFFFF for 16 engines. The release store pairs with the
    // acquiring fetch_and in runEngine().
    engineSlots->forceUpdate.store((1u << kNumEngines) - 1u, std::memory_order_release);
}

// The table is built at compile time in EngineTypes order, which must match the engine indices. An
// index outside it gives false without an assert.
bool EngineHost::hasOwnLookahead(int engine) noexcept
{
    static constexpr auto kTable = []<size_t... I>(std::index_sequence<I...>)
    {
        return std::array<bool, kNumEngines> { std::tuple_element_t<I, EngineTypes>::kHasOwnLookahead... };
    }
    (std::make_index_sequence<kNumEngines>());
    return engine >= 0 && engine < kNumEngines && kTable[static_cast<size_t>(engine)];
}
} // namespace brm
