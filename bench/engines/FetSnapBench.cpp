#include "BenchSupport.h"

#include "engines/FetSnapEngine.h"

namespace brm
{
// feInput, feAttack, feRelease, feRatio, feMakeup, feColour
KETTLEBURN_ENGINE_BENCH(FetSnapEngine_Default, FetSnapEngine, -30, 3, 4, 0, -18, 71);
KETTLEBURN_ENGINE_BENCH(FetSnapEngine_AllIn, FetSnapEngine, -6, 7, 7, 4, -18, 71);
} // namespace brm
