// A host-like stress for ThreadSanitizer: audio runs on its own thread while the message
// thread opens and closes the editor, switches programs and saves and restores the state,
// and an automation thread moves parameters. Built and run by scripts/check-threads.sh;
// every data race is a ThreadSanitizer report and a non-zero exit.
//
// usage: kettleburn_thread_stress [SECONDS (20)]

#include "plugin/KettleburnProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace brm
{
namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kMaxBlock = 1024;

void runAudio(KettleburnProcessor& processor, const std::atomic<bool>& stop, std::atomic<long>& blocks)
{
    juce::AudioBuffer<float> buffer(2, kMaxBlock);
    juce::MidiBuffer midi;
    std::mt19937 random(1);
    std::uniform_int_distribution<int> blockSize(1, kMaxBlock);
    long long position = 0;
    while (! stop.load())
    {
        const int n = blockSize(random);
        buffer.setSize(2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const float x = 0.8f * std::exp(-float((position + i) % 9600) / 600.0f);
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, -x);
        }
        processor.processBlock(buffer, midi);
        position += n;
        blocks.fetch_add(1);
    }
}

void runAutomation(KettleburnProcessor& processor, const std::atomic<bool>& stop, std::atomic<long>& changes)
{
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto& parameters = processor.getParameters();
    std::uniform_int_distribution<int> which(0, parameters.size() - 1);
    while (! stop.load())
    {
        parameters[which(random)]->setValueNotifyingHost(unit(random));
        changes.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
} // namespace
} // namespace brm

int main(int argc, char** argv)
{
    using namespace brm;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    juce::ScopedJuceInitialiser_GUI juce;
    KettleburnProcessor processor;
    processor.setRateAndBufferSizeDetails(kSampleRate, kMaxBlock);
    processor.prepareToPlay(kSampleRate, kMaxBlock);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, changes { 0 };
    std::thread audio([&] { runAudio(processor, stop, blocks); });
    std::thread automation([&] { runAutomation(processor, stop, changes); });

    // The message thread: this one, as JUCE's initialiser made it.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> program(0, processor.getNumPrograms() - 1);
    long rounds = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        juce::MessageManager::getInstance()->runDispatchLoopUntil(40); // editor timers tick
        editor.reset();

        processor.setCurrentProgram(program(random));
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        processor.setStateInformation(state.getData(), int(state.getSize()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        ++rounds;
    }
    stop.store(true);
    audio.join();
    automation.join();
    std::cout << "Thread stress: " << seconds << " s, " << blocks.load() << " audio blocks, " << changes.load()
              << " parameter changes, " << rounds << " editor/program/state rounds" << std::endl;
    return 0;
}
