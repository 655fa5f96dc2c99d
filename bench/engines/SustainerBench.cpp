#include "BenchSupport.h"

#include "engines/SustainerEngine.h"

namespace brm
{
// amount, threshold, attack, release, max gain, noise floor
KETTLEBURN_ENGINE_BENCH(SustainerEngine_Default, SustainerEngine, 0, -30, 20, 300, 12, -60);
KETTLEBURN_ENGINE_BENCH(SustainerEngine_GuitarBloom, SustainerEngine, 60, -35, 20, 600, 12, -60); // the side-by-side benchmark's active setting
KETTLEBURN_ENGINE_BENCH(SustainerEngine_TomRing, SustainerEngine, 50, -30, 10, 400, 9, -60);
KETTLEBURN_ENGINE_BENCH(SustainerEngine_RoomSwell, SustainerEngine, 70, -40, 20, 900, 15, -60);
} // namespace brm
