#pragma once

namespace brm
{
/** The engine index: the value of the "engine" parameter and the order of every engine list. */
enum class EngineId : int
{
    classic = 0,
    multiband,
    drumShaper,
    smooth,
    vcaPunch,
    fetSnap,
    optoSustain,
    clipper,
    restorer,
    gateShaper,
    drumBus,
    spectral,
    tapeRound,
    sustainer,
    fetFeedback,
    drumSlam,
};

constexpr int kNumEngines = 16;
} // namespace brm
