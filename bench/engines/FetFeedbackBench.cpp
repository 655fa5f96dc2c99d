#include "BenchSupport.h"

#include "engines/FetFeedbackEngine.h"

// fbInput, fbOutput, fbAttack, fbRelease, fbRatio
KETTLEBURN_ENGINE_BENCH(FetFeedbackEngine_Default, FetFeedbackEngine, 30, 13, 1.6f, 1.8f, 0);
KETTLEBURN_ENGINE_BENCH(FetFeedbackEngine_RoomExplode, FetFeedbackEngine, 44, 16.6f, 7, 7, 3);
