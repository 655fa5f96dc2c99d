#include "BenchSupport.h"

#include "engines/VcaPunchEngine.h"

namespace brm
{
// vcMode, vcThreshold, vcRatio, vcAttack, vcRelease, vcScHpf, vcMakeup
KETTLEBURN_ENGINE_BENCH(VcaPunchEngine_Default, VcaPunchEngine, 0, 1, 4, 10.4f, 123, 0, 0);
KETTLEBURN_ENGINE_BENCH(VcaPunchEngine_BusGlueSidechain, VcaPunchEngine, 1, 0.84f, 2, 30, 300, 90, 2);
} // namespace brm
