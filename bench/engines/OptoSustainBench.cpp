#include "BenchSupport.h"

#include "engines/OptoSustainEngine.h"

namespace brm
{
// opReduction, opGain, opMode, opEmphasis, opColour
KETTLEBURN_ENGINE_BENCH(OptoSustainEngine_Default, OptoSustainEngine, 30, 30, 0, 25, 38);
KETTLEBURN_ENGINE_BENCH(OptoSustainEngine_BassRound, OptoSustainEngine, 53, 43, 0, 25, 65);
} // namespace brm
