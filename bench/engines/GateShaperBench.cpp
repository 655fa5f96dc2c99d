#include "BenchSupport.h"

#include "engines/GateShaperEngine.h"

namespace brm
{
// threshold, range, attack, hold, release, hysteresis, side-chain high-pass, side-chain low-pass
KETTLEBURN_ENGINE_BENCH(GateShaperEngine_Default, GateShaperEngine, -80, 40, 0.1f, 20, 100, 3, 0, 20000);
KETTLEBURN_ENGINE_BENCH(GateShaperEngine_KickGate, GateShaperEngine, -30, 40, 0.1f, 60, 80, 3, 0, 4000);
KETTLEBURN_ENGINE_BENCH(GateShaperEngine_SnareGateBothFilters, GateShaperEngine, -28, 30, 0.1f, 40, 120, 3, 150, 8000);

// The Kick Gate's side-chain low-pass through the engine's own path: the gate at -80 dB opens on
// the first hit and stays open, so no logarithm, ramp or release is left beside the filter; its
// cost is this case minus GateShaperEngine_Default. Each sample's section waits on the one
// before (y, then s1 from y, then the next y from s1), a chain that is never shortened.
KETTLEBURN_ENGINE_BENCH(Floor_GateShaperOpenWithSideChainLowPass, GateShaperEngine, -80, 40, 0.1f, 60, 80, 3, 0, 4000);
} // namespace brm
