#include "BenchSupport.h"

#include "engines/DrumSlamEngine.h"

namespace brm
{
// pound, crush, thump, fizz, low/mid/high attack and sustain
KETTLEBURN_ENGINE_BENCH(DrumSlamEngine_Default, DrumSlamEngine, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
KETTLEBURN_ENGINE_BENCH(DrumSlamEngine_BusSlam, DrumSlamEngine, 30, 20, 20, 15, 0, 0, 0, 0, 0, 0);
} // namespace brm
