#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace Steinberg::Vst
{
class IComponentHandler;
}

namespace brm
{
/**
    Tells a VST3 host every parameter's value after a program change that the host made on
    another thread than the plug-in's message thread (on Linux, before an editor opened, the
    message thread is the wrapper's own). There the wrapper only queues the changes for the next
    audio block, so the host's parameter list shows the previous program until audio runs.
    The values go to the host's component handler on the host's own calling thread, before the
    program change returns, as they do when the host calls from the message thread: sent from
    another thread, a host may queue them and apply them after its next state restore.
*/
class HostValueHandOver
{
public:
    explicit HostValueHandOver(juce::AudioProcessor& owner) : processor(owner) {}
    ~HostValueHandOver();

    /** The VST3 wrapper hands over the host's component handler (or null). */
    void setComponentHandler(Steinberg::FUnknown* handler);
    void afterProgramChange();

private:
    juce::AudioProcessor& processor;
    std::mutex handlerLock;
    Steinberg::Vst::IComponentHandler* handler = nullptr;

    JUCE_DECLARE_NON_COPYABLE(HostValueHandOver)
};
} // namespace brm
