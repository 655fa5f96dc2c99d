#include "BenchSupport.h"

#include "engines/GateShaperEngine.h"

namespace brm
{
// threshold, range, attack, hold, release, hysteresis, side-chain high-pass, side-chain low-pass
KETTLEBURN_ENGINE_BENCH(GateShaperEngine_Default, GateShaperEngine, -80, 40, 0.1f, 20, 100, 3, 0, 20000);
KETTLEBURN_ENGINE_BENCH(GateShaperEngine_KickGate, GateShaperEngine, -30, 40, 0.1f, 60, 80, 3, 0, 4000);
KETTLEBURN_ENGINE_BENCH(GateShaperEngine_SnareGateBothFilters, GateShaperEngine, -28, 30, 0.1f, 40, 120, 3, 150, 8000);
} // namespace brm
