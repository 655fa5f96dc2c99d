#include "BenchSupport.h"

#include "engines/SpectralEngine.h"

namespace brm
{
// Values in kParamTable order: amount, sustain, focus low, focus high, selectivity, speed.
KETTLEBURN_ENGINE_BENCH(SpectralEngine_Default, SpectralEngine, 0, 0, 20, 20000, 50, 1);
KETTLEBURN_ENGINE_BENCH(SpectralEngine_CymbalTame, SpectralEngine, -40, 0, 4000, 20000, 50, 1);
KETTLEBURN_ENGINE_BENCH(SpectralEngine_SpectralPunch, SpectralEngine, 40, 0, 20, 20000, 50, 1);
KETTLEBURN_ENGINE_BENCH(SpectralEngine_Clarity, SpectralEngine, 20, -10, 20, 20000, 70, 1);
KETTLEBURN_ENGINE_BENCH(SpectralEngine_PickDetail, SpectralEngine, 35, 0, 1500, 8000, 50, 1);
} // namespace brm
