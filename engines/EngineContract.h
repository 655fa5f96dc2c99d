#pragma once

#include "engines/EngineId.h"
#include "engines/ParamTable.h"

#include <concepts>
#include <type_traits>

namespace brm
{
/**
    What the engine host needs of an engine. Engines are plain classes without virtuals; the
    host holds one of each and visits the selected one by index. A record is compared bytewise,
    so it holds 4-byte fields only, the last one the global width.
*/
template <typename E>
concept ShapingEngine = std::is_trivially_copyable_v<typename E::Params> && sizeof(typename E::Params) % 4 == 0
                        && requires(E engine, const E& constEngine, const typename E::Params& record, double sampleRate,
                                    float* left, float* right, int numSamples)
{
    {
        E::kEngineId
        } -> std::convertible_to<EngineId>;
    {
        E::kHasOwnLookahead
        } -> std::convertible_to<bool>;
    {
        E::kParamTable[0]
        } -> std::convertible_to<const ParamRow<typename E::Params>&>;
    {
        record.width
        } -> std::convertible_to<float>;
    engine.prepare(record, sampleRate);
    engine.setParameters(record);
    engine.reset();
    {
        engine.process(left, right, numSamples)
    }
    noexcept;
    {
        constEngine.meterValueDb()
    }
    noexcept->std::same_as<float>;
};

/** Engines that own their lookahead delay expose it for the processor to set. */
template <typename E>
concept OwnsLookahead = ShapingEngine<E> && E::kHasOwnLookahead && requires(E engine, int samples)
{
    engine.lookahead.setDelay(samples);
};
} // namespace brm
