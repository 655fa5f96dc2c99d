#include "BenchSupport.h"

#include "engines/OptoSustainEngine.h"

namespace brm
{
// opReduction, opGain, opMode, opEmphasis, opColour
KETTLEBURN_ENGINE_BENCH(OptoSustainEngine_Default, OptoSustainEngine, 30, 30, 0, 25, 38);
KETTLEBURN_ENGINE_BENCH(OptoSustainEngine_BassRound, OptoSustainEngine, 53, 43, 0, 25, 65);
// The defaults without emphasis and colour: the peak detector, its level in dB, the gain computer,
// the fast and slow stages with the memory-driven release coefficient and the gain conversion,
// the recursive chain every sample runs; the engine's cost beyond it is emphasis and colour.
KETTLEBURN_ENGINE_BENCH(OptoSustainFloor_GainChain, OptoSustainEngine, 30, 30, 0, 0, 0);
} // namespace brm
