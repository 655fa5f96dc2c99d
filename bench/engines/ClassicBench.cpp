#include "BenchSupport.h"

#include "engines/ClassicEngine.h"

namespace brm
{
// attack, sustain, speed, length, clip
KETTLEBURN_ENGINE_BENCH(ClassicEngine_Default, ClassicEngine, 0, 0, 1, 150, 0);
KETTLEBURN_ENGINE_BENCH(ClassicEngine_KickPunch, ClassicEngine, 50, -20, 0, 150, 0);
KETTLEBURN_ENGINE_BENCH(ClassicEngine_BassDefinitionClip, ClassicEngine, 30, 0, 1, 150, 30);
} // namespace brm
