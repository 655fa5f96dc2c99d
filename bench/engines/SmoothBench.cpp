#include "BenchSupport.h"

#include "engines/SmoothEngine.h"

namespace brm
{
// Values in kParamTable order: attack, sustain, smoothing, focus, focus width.
KETTLEBURN_ENGINE_BENCH(SmoothEngine_Default, SmoothEngine, 0, 0, 50, 1000, 100);
KETTLEBURN_ENGINE_BENCH(SmoothEngine_VocalPresence, SmoothEngine, 30, 0, 50, 2500, 60);
KETTLEBURN_ENGINE_BENCH(SmoothEngine_BassEven, SmoothEngine, -30, 20, 50, 150, 50);
} // namespace brm
