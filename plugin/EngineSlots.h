#pragma once

#include "engines/EngineList.h"
#include "plugin/EngineHost.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <tuple>
#include <type_traits>

namespace brm
{
/**
    The engine host's inside: one slot per engine in EngineId order, with the record last handed
    over and the cached parameter sources. Included by the engine host and by the tests and tools
    that inspect one engine; everything else sees only plugin/EngineHost.h.
*/
template <typename Engine>
struct EngineSlot
{
    using EngineType = Engine;
    static constexpr size_t kNumValues = Engine::kParamTable.size();
    static_assert(ShapingEngine<Engine>);

    Engine engine;
    /** The raw values, width last, of the record last handed over: while they repeat bit for bit,
        so does the record, and the conversions need not run again. The record itself is
        recordFrom(cachedRaw), rebuilt only when a value moved. */
    std::array<float, kNumValues + 1> cachedRaw {};
    std::array<std::atomic<float>*, kNumValues> sources {};
};

template <typename Tuple>
struct EngineSlotsFor;
template <typename... Engines>
struct EngineSlotsFor<std::tuple<Engines...>>
{
    using Type = std::tuple<EngineSlot<Engines>...>;
};

struct EngineHost::Slots
{
    using Tuple = typename EngineSlotsFor<EngineTypes>::Type;
    static_assert(std::tuple_size_v<Tuple> == kNumEngines);

    template <typename Engine>
    EngineSlot<Engine>& of() noexcept
    {
        return std::get<EngineSlot<Engine>>(all);
    }
    template <typename Engine>
    const EngineSlot<Engine>& of() const noexcept
    {
        return std::get<EngineSlot<Engine>>(all);
    }

    /** The record the next run of this engine builds from the parameter tree. */
    template <typename Engine>
    typename Engine::Params buildRecord(const EngineSlot<Engine>& slot) const noexcept
    {
        return recordFrom<Engine>(readRaw(slot));
    }

    /** The engine's parameter values as the tree holds them, in table order, width last. */
    template <typename Engine>
    std::array<float, EngineSlot<Engine>::kNumValues + 1> readRaw(const EngineSlot<Engine>& slot) const noexcept
    {
        std::array<float, EngineSlot<Engine>::kNumValues + 1> raw {};
        for (size_t i = 0; i < EngineSlot<Engine>::kNumValues; ++i)
            raw[i] = slot.sources[i]->load(std::memory_order_relaxed);
        raw.back() = widthSource->load(std::memory_order_relaxed);
        return raw;
    }

    template <typename Engine>
    static typename Engine::Params recordFrom(const std::array<float, EngineSlot<Engine>::kNumValues + 1>& raw) noexcept
    {
        typename Engine::Params record {};
        for (size_t i = 0; i < EngineSlot<Engine>::kNumValues; ++i)
            Engine::kParamTable[i].store(record, raw[i]);
        record.width = engine_params::width(raw.back());
        return record;
    }

    /** Bit e set: engine e takes its record at its next run even if no byte changed. One word
        for all sixteen, set at construction and by a state restore. */
    std::atomic<std::uint32_t> forceUpdate { (1u << kNumEngines) - 1u };
    static constexpr std::uint32_t forceBit(EngineId engine) noexcept { return 1u << static_cast<unsigned>(engine); }

    Tuple all;
    std::atomic<float>* widthSource = nullptr;
    double sampleRate = 44100.0;
};

/** Direct access to one engine, for tests and tools that inspect it. */
template <typename Engine>
Engine& hostedEngine(EngineHost& host) noexcept
{
    return host.slots().of<Engine>().engine;
}

/** The record the next run of this engine would build from the parameter tree. */
template <typename Engine>
typename Engine::Params recordFromParameters(const EngineHost& host) noexcept
{
    const auto& slots = host.slots();
    return slots.buildRecord(slots.of<Engine>());
}
} // namespace brm
