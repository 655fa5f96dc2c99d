/*
 * Builds the compile-time list of engine classes, a tuple whose positions are the EngineId values,
 * so an index leads straight to a type. Static assertions compare it with kNumEngines and with the
 * ID each engine declares, and a mismatch stops the build.
 */
#pragma once

#include "engines/ClassicEngine.h"
#include "engines/ClipperEngine.h"
#include "engines/DrumBusEngine.h"
#include "engines/DrumShaperEngine.h"
#include "engines/DrumSlamEngine.h"
#include "engines/EngineContract.h"
#include "engines/EngineId.h"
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

#include <tuple>
#include <utility>

namespace brm
{
/** Every engine type, in EngineId order. */
using EngineTypes =
    std::tuple<ClassicEngine, MultibandEngine, DrumShaperEngine, SmoothEngine, VcaPunchEngine, FetSnapEngine,
               OptoSustainEngine, ClipperEngine, RestorerEngine, GateShaperEngine, DrumBusEngine, SpectralEngine,
               TapeRoundEngine, SustainerEngine, FetFeedbackEngine, DrumSlamEngine>;
static_assert(std::tuple_size_v<EngineTypes> == kNumEngines);

/** Every engine meets the contract and sits at the tuple position of its own EngineId. */
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    // The fold checks every index. Swapping two engines keeps the tuple size right but fails here,
    // because each kEngineId would then differ from its position.
    return ((ShapingEngine<std::tuple_element_t<
                 I, EngineTypes>> && static_cast<std::size_t>(std::tuple_element_t<I, EngineTypes>::kEngineId) == I)
            && ...);
}(std::make_index_sequence<std::tuple_size_v<EngineTypes>>()));
} // namespace brm
