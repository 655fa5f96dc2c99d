#include "BenchSupport.h"

#include "engines/TapeRoundEngine.h"

namespace brm
{
// tpDrive, tpRound, tpSpeed, tpBump, tpTone
KETTLEBURN_ENGINE_BENCH(TapeRoundEngine_Default, TapeRoundEngine, 0, 0, 1, 0, 50);
KETTLEBURN_ENGINE_BENCH(TapeRoundEngine_AllStages, TapeRoundEngine, 45, 30, 0, 50, 35);
} // namespace brm
