#include "plugin/EngineHost.h"

namespace
{
std::atomic<float>* requireRawValue(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    auto* value = parameters.getRawParameterValue(id);
    jassert(value != nullptr); // every record field names a parameter of the layout
    return value;
}

template <size_t I, typename Tuple, typename Fn>
bool visitIndex(Tuple& tuple, int index, Fn& fn) noexcept
{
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
} // namespace

EngineHost::EngineHost(juce::AudioProcessorValueTreeState& parameters)
{
    widthSource = requireRawValue(parameters, "width");
    forEach([&](auto& slot) {
        using Engine = std::remove_reference_t<decltype(slot.engine)>;
        for (size_t i = 0; i < slot.sources.size(); ++i)
            slot.sources[i] = requireRawValue(parameters, Engine::kParamTable[i].info.id);
    });
}

template <typename Fn>
void EngineHost::visit(int engine, Fn&& fn) noexcept
{
    const bool visited = visitIndex<0>(slots, engine, fn);
    jassert(visited); // callers pass a clamped engine index
    juce::ignoreUnused(visited);
}

template <typename Fn>
void EngineHost::visit(int engine, Fn&& fn) const noexcept
{
    const bool visited = visitIndex<0>(slots, engine, fn);
    jassert(visited); // callers pass a clamped engine index
    juce::ignoreUnused(visited);
}

void EngineHost::prepareAll(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    forEach([&](auto& slot) {
        const auto record = buildRecord(slot);
        slot.engine.prepare(record, sampleRate);
        slot.cachedParams = record;
        slot.forceUpdate.store(false, std::memory_order_relaxed);
    });
}

void EngineHost::resetEngine(int engine) noexcept
{
    visit(engine, [](auto& slot) { slot.engine.reset(); });
}

void EngineHost::runEngine(int engine, float* left, float* right, int numSamples) noexcept
{
    visit(engine, [&](auto& slot) {
        const auto record = buildRecord(slot);
        const bool forced = slot.forceUpdate.exchange(false, std::memory_order_acq_rel);
        if (forced || std::memcmp(&record, &slot.cachedParams, sizeof(record)) != 0)
        {
            slot.engine.setParameters(record);
            slot.cachedParams = record;
        }
        slot.engine.process(left, right, numSamples);
    });
}

float EngineHost::meterValue(int engine) const noexcept
{
    float value = 0.0f;
    visit(engine, [&](const auto& slot) { value = slot.engine.meterValueDb(); });
    return value;
}

void EngineHost::setOwnLookaheadDelays(int samples) noexcept
{
    forEach([&](auto& slot) {
        using Engine = std::remove_reference_t<decltype(slot.engine)>;
        if constexpr (OwnsLookahead<Engine>)
            slot.engine.lookahead.setDelay(samples);
    });
}

void EngineHost::forceUpdateAll() noexcept
{
    forEach([](auto& slot) { slot.forceUpdate.store(true, std::memory_order_release); });
}

bool EngineHost::hasOwnLookahead(int engine) noexcept
{
    static constexpr auto kTable = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<bool, kNumEngines> { std::tuple_element_t<I, Slots>::EngineType::kHasOwnLookahead... };
    }(std::make_index_sequence<kNumEngines>());
    return engine >= 0 && engine < kNumEngines && kTable[static_cast<size_t>(engine)];
}
