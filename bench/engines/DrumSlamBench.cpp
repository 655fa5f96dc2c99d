#include "BenchSupport.h"

#include "engines/DrumSlamEngine.h"

namespace brm
{
// pound, crush, thump, fizz, low/mid/high attack and sustain
KETTLEBURN_ENGINE_BENCH(DrumSlamEngine_Default, DrumSlamEngine, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
KETTLEBURN_ENGINE_BENCH(DrumSlamEngine_BusSlam, DrumSlamEngine, 30, 20, 20, 15, 0, 0, 0, 0, 0, 0);

// The fresh instance's floor: the band shaper in front of the stage, at rest with the record the
// engine hands it for every control at 0. Its output is then the input, but its quadrature
// filters, band split and band detectors carry the state a later band setting starts from, so
// they run on every sample. DrumSlamEngine_Default minus this case is the stage's own cost.
static void DrumSlamFloor_BandShaperAtRest(benchmark::State& state)
{
    bench::runEngine<MultibandEngine>(state, DrumSlamEngine::bandShaperParams(DrumSlamParams {}));
}
BENCHMARK(DrumSlamFloor_BandShaperAtRest);
} // namespace brm
