#include "BenchSupport.h"

#include "engines/MultibandEngine.h"

namespace brm
{
// low/mid/high attack and sustain, low and high crossover, speed, solo
KETTLEBURN_ENGINE_BENCH(MultibandEngine_Default, MultibandEngine, 0, 0, 0, 0, 0, 0, 200, 3000, 1, 0);
KETTLEBURN_ENGINE_BENCH(MultibandEngine_BusSnap, MultibandEngine, 25, 0, 40, 0, 20, 0, 200, 3000, 1, 0);
} // namespace brm
