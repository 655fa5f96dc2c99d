#include "BenchSupport.h"

#include "engines/FetFeedbackEngine.h"

namespace brm
{
// fbInput, fbAttack, fbRelease, fbRatio, fbOutput
KETTLEBURN_ENGINE_BENCH(FetFeedbackEngine_Default, FetFeedbackEngine, 30, 1.6f, 1.8f, 0, 13);
KETTLEBURN_ENGINE_BENCH(FetFeedbackEngine_RoomExplode, FetFeedbackEngine, 44, 7, 7, 3, 16.6f);
} // namespace brm
