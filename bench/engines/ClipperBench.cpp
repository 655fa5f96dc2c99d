/*
 * Times the clipper on the drum loop: three cases differ only in cpOversample, the fourth also
 * changes drive, ceiling and shape.
 */
#include "BenchSupport.h"

#include "engines/ClipperEngine.h"

namespace brm
{
// cpDrive, cpCeiling, cpShape, cpKnee, cpOversample, cpAutoGain
KETTLEBURN_ENGINE_BENCH(ClipperEngine_Soft1x, ClipperEngine, 6, 0, 1, 50, 0, 1);
KETTLEBURN_ENGINE_BENCH(ClipperEngine_Soft2x, ClipperEngine, 6, 0, 1, 50, 1, 1);
KETTLEBURN_ENGINE_BENCH(ClipperEngine_Soft4x, ClipperEngine, 6, 0, 1, 50, 2, 1);
KETTLEBURN_ENGINE_BENCH(ClipperEngine_Analog4x, ClipperEngine, 12, -1, 3, 50, 2, 1);
} // namespace brm
