#include "BenchSupport.h"

#include "engines/DrumBusEngine.h"

namespace brm
{
// buDrive, buCrunch, buBoom, buBoomFreq, buBoomDecay, buTransients, buDamp, buCompress
KETTLEBURN_ENGINE_BENCH(DrumBusEngine_Default, DrumBusEngine, 0, 0, 0, 55, 50, 0, 20000, 0);
KETTLEBURN_ENGINE_BENCH(DrumBusEngine_WeightAndSnap, DrumBusEngine, 0, 0, 35, 55, 50, 100, 20000, 42);
KETTLEBURN_ENGINE_BENCH(DrumBusEngine_AllStages, DrumBusEngine, 40, 82, 35, 55, 50, 100, 9000, 50);
} // namespace brm
