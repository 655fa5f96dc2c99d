#include "BenchSupport.h"

#include "engines/RestorerEngine.h"

namespace brm
{
// threshold, amount, attack, release, range, detector
KETTLEBURN_ENGINE_BENCH(RestorerEngine_Default, RestorerEngine, -24, 0, 2, 80, 9, 0);
KETTLEBURN_ENGINE_BENCH(RestorerEngine_BringBackTheHits, RestorerEngine, -30, 70, 2, 80, 12, 0);
KETTLEBURN_ENGINE_BENCH(RestorerEngine_LoopLifeRms, RestorerEngine, -24, 40, 1, 50, 9, 1);
} // namespace brm
