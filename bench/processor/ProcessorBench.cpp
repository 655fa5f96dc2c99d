// The whole processor per stereo frame, beside the selected engine alone on the same audio in
// the same run: the difference is what the fixed stages around it cost (input gate, lookahead
// alignment, engine host, trim, wet EQ, mix and output). 512-frame host blocks at 48 kHz.

#include "BenchSupport.h"

#include "engines/EngineList.h"
#include "parameters/FactoryPresets.h"
#include "plugin/EngineSlots.h"
#include "plugin/KettleburnProcessor.h"

#include <memory>
#include <vector>

namespace brm
{
namespace
{
/** The host side: one instance, the engine selected (and a preset applied), prepared once. */
std::unique_ptr<KettleburnProcessor> preparedProcessor(int engine, int preset)
{
    auto processor = std::make_unique<KettleburnProcessor>();
    if (preset >= 0)
        processor->setCurrentProgram(preset);
    else
    {
        auto* parameter = processor->parameters.getParameter("engine");
        parameter->setValueNotifyingHost(parameter->convertTo0to1(float(engine)));
    }
    processor->setRateAndBufferSizeDetails(bench::kSampleRate, bench::kBlock);
    processor->prepareToPlay(bench::kSampleRate, bench::kBlock);
    return processor;
}

void runProcessor(benchmark::State& state, int engine, bool preset)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = preparedProcessor(engine, preset ? firstFactoryPresetOf(engine) : -1);
    bench::LoopCursor block;
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        block.loadNext();
        float* channels[] = { block.left.data(), block.right.data() };
        juce::AudioBuffer<float> buffer(channels, 2, bench::kBlock);
        processor->processBlock(buffer, midi);
        block.keep();
    }
    state.SetItemsProcessed(state.iterations() * bench::kBlock);
}

/** The engine the processor would run, with the record the processor builds, in 32-sample chunks. */
template <typename Engine>
void runEngineAlone(benchmark::State& state, bool preset)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr int engine = int(Engine::kEngineId);
    auto processor = preparedProcessor(engine, preset ? firstFactoryPresetOf(engine) : -1);
    const auto record = recordFromParameters<Engine>(processor->getEngineHost());
    processor.reset();
    const juce::ScopedNoDenormals noDenormals; // as the processor runs it
    bench::runEngine<Engine>(state, record);
}

template <typename Engine>
void registerPair(const char* name)
{
    constexpr int engine = int(Engine::kEngineId);
    for (const bool preset : { false, true })
    {
        const std::string setting = preset ? "_FirstPreset" : "_Defaults";
        benchmark::RegisterBenchmark(("Processor_" + std::string(name) + setting).c_str(),
                                     [=](benchmark::State& s) { runProcessor(s, engine, preset); });
        benchmark::RegisterBenchmark(("EngineAlone_" + std::string(name) + setting).c_str(),
                                     [=](benchmark::State& s) { runEngineAlone<Engine>(s, preset); });
    }
}

const bool registered = [] {
    registerPair<VcaPunchEngine>("VcaPunch");
    registerPair<FetSnapEngine>("FetSnap");
    registerPair<OptoSustainEngine>("OptoSustain");
    registerPair<RestorerEngine>("Restorer");
    registerPair<GateShaperEngine>("GateShaper");
    registerPair<FetFeedbackEngine>("FetFeedback");
    registerPair<SustainerEngine>("Sustainer");
    // Drum Slam at its defaults is the fresh instance: the plug-in as first loaded.
    registerPair<DrumSlamEngine>("DrumSlam");
    return true;
}();
} // namespace
} // namespace brm

BENCHMARK_MAIN();
