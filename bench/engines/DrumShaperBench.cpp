#include "BenchSupport.h"

#include "engines/DrumShaperEngine.h"

namespace brm
{
// Values in kParamTable order: attack, attack time, attack curve, sustain, sustain time, sustain curve,
// sensitivity, guard, stereo mode.
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_Default, DrumShaperEngine, 0, 8, 0, 0, 200, 0, 60, 0, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_KickClick, DrumShaperEngine, 60, 5, 0, 0, 200, 0, 60, 1, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_SnareWhack, DrumShaperEngine, 55, 10, 0, 20, 200, 0, 60, 1, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_TomGate, DrumShaperEngine, 20, 8, 0, -80, 400, 40, 60, 0, 0);
KETTLEBURN_ENGINE_BENCH(DrumShaperEngine_SnapAndChokeMidLimit, DrumShaperEngine, 100, 8, -50, -100, 200, 0, 60, 2, 1);
} // namespace brm
