#include "plugin/HostValueHandOver.h"

// The SDK's headers do not build warning-free under our flags.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant", "-Wextra-semi",
                                    "-Wpragma-pack")
#include <pluginterfaces/vst/ivsteditcontroller.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <utility>

namespace brm
{
namespace
{
/** The ID the VST3 wrapper gives a parameter: the hash of its ID, positive for hosts that
    refuse negative IDs. */
Steinberg::Vst::ParamID vst3ParamId(const juce::AudioProcessorParameterWithID& parameter)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::VST3ClientExtensions::convertJuceParameterId(parameter.paramID, true);
#else
    return static_cast<Steinberg::Vst::ParamID>(parameter.paramID.hashCode()) & 0x7fffffffu;
#endif
}
} // namespace

HostValueHandOver::~HostValueHandOver() { setComponentHandler(nullptr); }

void HostValueHandOver::setComponentHandler(Steinberg::FUnknown* newHandler)
{
    // The wrapper passes its IComponentHandler, whose only base is FUnknown.
    auto* next = static_cast<Steinberg::Vst::IComponentHandler*>(newHandler);
    if (next != nullptr)
        next->addRef();
    Steinberg::Vst::IComponentHandler* previous = nullptr;
    {
        const std::lock_guard<std::mutex> guard(handlerLock);
        previous = std::exchange(handler, next);
    }
    if (previous != nullptr)
        previous->release();
}

void HostValueHandOver::afterProgramChange()
{
    // On the message thread the wrapper has told the host each value as it was set.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread())
        return;
    const std::lock_guard<std::mutex> guard(handlerLock);
    if (handler == nullptr)
        return;
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter))
            handler->performEdit(vst3ParamId(*withId), static_cast<double>(withId->getValue()));
}
} // namespace brm
