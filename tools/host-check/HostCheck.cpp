// Loads the built Kettleburn VST3 (or LV2) through JUCE's own plug-in hosting, as a DAW would, and checks
// identity, parameters, latency, audio, state and programs. Exit code 0 when every check passes.
//
// usage: kettleburn-host-check <Kettleburn.vst3|Kettleburn.lv2> [--expect-params=FILE] [--write-output=FILE] [--editor [--screenshots=DIR]]
//   --editor: opens and closes the plug-in's editor several times while audio runs (needs an X display).
//   --write-output: the audio check's output as raw little-endian float32, interleaved stereo,
//   so builds for different platforms can be compared sample by sample.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <thread>

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

int failures = 0;

void check(bool ok, const juce::String& what)
{
    std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
    if (! ok)
        ++failures;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

/** Lets the wrapper's queued notifications (latency, parameter changes) reach the host side. */
void pumpMessages(int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

/** Drum-like hits: decaying low sine plus a short noise burst, four per second. */
void fillDrums(juce::AudioBuffer<float>& buffer, int64_t startSample)
{
    juce::Random random(1234 + startSample);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const int64_t n = startSample + i;
        const double t = double(n % 12000) / kSampleRate;
        const double body = std::exp(-t / 0.06) * std::sin(2.0 * juce::MathConstants<double>::pi * 90.0 * t);
        const double hiss = std::exp(-t / 0.004) * (random.nextFloat() * 2.0f - 1.0f);
        const float x = static_cast<float>(0.8 * (0.7 * body + 0.3 * hiss));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, 0.9f * x);
    }
}

struct RenderStats
{
    float peakIn = 0.0f;
    float peakOut = 0.0f;
    double differenceEnergy = 0.0;
    bool finite = true;
};

RenderStats render(juce::AudioPluginInstance& instance, int blocks, juce::OutputStream* output = nullptr)
{
    RenderStats stats;
    juce::AudioBuffer<float> buffer(2, kBlockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        fillDrums(buffer, int64_t(b) * kBlockSize);
        juce::AudioBuffer<float> input(buffer);
        stats.peakIn = std::max(stats.peakIn, input.getMagnitude(0, kBlockSize));
        instance.processBlock(buffer, midi);
        stats.peakOut = std::max(stats.peakOut, buffer.getMagnitude(0, kBlockSize));
        if (output != nullptr)
            for (int i = 0; i < kBlockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    output->writeFloat(buffer.getSample(ch, i));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlockSize; ++i)
            {
                const float y = buffer.getSample(ch, i);
                stats.finite = stats.finite && std::isfinite(y);
                const double d = double(y) - double(input.getSample(ch, i));
                stats.differenceEnergy += d * d;
            }
    }
    return stats;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance(juce::AudioPluginFormatManager& formats,
                                                          const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = formats.createPluginInstance(description, kSampleRate, kBlockSize, error);
    if (instance == nullptr)
        std::cout << "  cannot create an instance: " << error << std::endl;
    return instance;
}

/** VST3 carries category and version in its factory; an LV2 manifest names neither here. */
void checkIdentity(const juce::PluginDescription& d, bool lv2)
{
    std::cout << "Plug-in: " << d.name << " by " << d.manufacturerName << ", category " << d.category
              << ", version " << d.version << ", " << d.numInputChannels << " in / " << d.numOutputChannels
              << " out, id " << d.createIdentifierString() << std::endl;
    check(d.name == "Brenmoor Kettleburn", "name is \"Brenmoor Kettleburn\"");
    check(d.manufacturerName == "Brenmoor Studio", "vendor is \"Brenmoor Studio\"");
    if (! lv2)
    {
        check(d.category == "Fx|Dynamics", "category is \"Fx|Dynamics\"");
        check(d.version == "1.2.0", "version is \"1.2.0\"");
    }
    check(! d.isInstrument, "is an effect, not an instrument");
}

/** inOrder: VST3 hosts see our parameter order and our value texts; JUCE's LV2 host orders the
    parameters itself and formats values from the manifest, so there each expected parameter is
    looked up by name and only its name is compared. */
void checkParameters(juce::AudioPluginInstance& instance, const juce::File& expectFile, bool inOrder = true)
{
    const auto& params = instance.getParameters();
    std::cout << "Parameters seen by the host: " << params.size() << std::endl;
    if (! expectFile.existsAsFile())
        return;

    juce::StringArray expected;
    expectFile.readLines(expected);
    expected.removeEmptyStrings();
    check(params.size() >= expected.size(), "host sees at least the " + juce::String(expected.size()) + " plug-in parameters");
    int matching = 0;
    for (int i = 0; i < expected.size() && i < params.size(); ++i)
    {
        const auto name = expected[i].upToFirstOccurrenceOf("\t", false, false);
        const auto text = expected[i].fromFirstOccurrenceOf("\t", false, false);
        auto* p = inOrder ? params[i] : findParameter(instance, name);
        if (p == nullptr)
        {
            std::cout << "    parameter " << name << " not found" << std::endl;
            continue;
        }
        const auto seenText = p->getText(p->getDefaultValue(), 100);
        if (p->getName(100) == name && (seenText == text || ! inOrder))
            ++matching;
        else
            std::cout << "    parameter " << i << ": expected " << name << " = " << text << ", host sees "
                      << p->getName(100) << " = " << seenText << std::endl;
    }
    check(matching == expected.size(), "every parameter has its name and default text (" + juce::String(matching) + ")");
    juce::StringArray expectedNames;
    for (const auto& line : expected)
        expectedNames.add(line.upToFirstOccurrenceOf("\t", false, false));
    juce::StringArray extras;
    for (auto* p : params)
        if (! expectedNames.contains(p->getName(100)))
            extras.add(p->getName(100));
    std::cout << "  wrapper parameters: " << extras.joinIntoString(", ") << std::endl;
    check(extras.contains("Bypass"), "the wrapper adds Bypass");
}

void checkLatency(juce::AudioPluginInstance& instance)
{
    auto* lookahead = findParameter(instance, "Lookahead");
    check(lookahead != nullptr, "\"Lookahead\" parameter found");
    if (lookahead == nullptr)
        return;
    const int before = instance.getLatencySamples();
    lookahead->setValueNotifyingHost(1.0f); // "2 ms"
    render(instance, 2);
    pumpMessages();
    const int after = instance.getLatencySamples();
    std::cout << "Latency: " << before << " samples with lookahead Off, " << after << " with 2 ms" << std::endl;
    check(before == 0, "no latency with lookahead Off");
    check(after == 96, "96 samples of latency with 2 ms at 48 kHz");
    lookahead->setValueNotifyingHost(0.0f);
    render(instance, 2);
    pumpMessages();
    check(instance.getLatencySamples() == 0, "latency back to 0 with lookahead Off");
}

/** Sets a parameter the way a host's automation does: by name, in its 0..1 form. */
bool setNormalised(juce::AudioPluginInstance& instance, const juce::String& name, float value)
{
    auto* parameter = findParameter(instance, name);
    if (parameter == nullptr)
        return false;
    parameter->setValueNotifyingHost(value);
    return true;
}

void checkAudio(juce::AudioPluginInstance& instance, const juce::File& outputFile)
{
    // Drum Slam (the default engine) with the "Bus Slam" settings: pound 30 %, crush 20 %,
    // thump +20 %, fizz +15 % (thump and fizz run from -100 to +100 %).
    const bool set = setNormalised(instance, "Drum Slam Pound", 0.30f) && setNormalised(instance, "Drum Slam Crush", 0.20f)
                     && setNormalised(instance, "Drum Slam Thump", 0.60f) && setNormalised(instance, "Drum Slam Fizz", 0.575f);
    check(set, "Drum Slam controls found by name");
    pumpMessages();

    std::unique_ptr<juce::FileOutputStream> output;
    if (outputFile != juce::File())
    {
        outputFile.deleteFile();
        output = std::make_unique<juce::FileOutputStream>(outputFile);
    }
    const auto stats = render(instance, 400, output.get());
    std::cout << "Audio through Drum Slam (pound 30, crush 20, thump 20, fizz 15): peak in "
              << juce::Decibels::gainToDecibels(stats.peakIn) << " dBFS, peak out "
              << juce::Decibels::gainToDecibels(stats.peakOut) << " dBFS, difference energy "
              << stats.differenceEnergy << std::endl;
    check(stats.finite, "output is finite");
    check(stats.peakOut > 0.01f, "output carries the signal");
    check(stats.peakOut < 4.0f, "output is bounded");
    check(stats.differenceEnergy > 1.0, "the engine shapes the drums");
}

void checkEveryProgramRenders(juce::AudioPluginInstance& instance)
{
    int bad = 0;
    float loudest = 0.0f;
    for (int program = 0; program < instance.getNumPrograms(); ++program)
    {
        instance.setCurrentProgram(program);
        const auto stats = render(instance, 48);
        loudest = std::max(loudest, stats.peakOut);
        if (! stats.finite || stats.peakOut >= 8.0f || stats.peakOut < 1e-3f)
        {
            ++bad;
            std::cout << "    " << instance.getProgramName(program) << ": peak " << stats.peakOut
                      << (stats.finite ? "" : ", not finite") << std::endl;
        }
    }
    std::cout << "Every program rendered: loudest peak " << juce::Decibels::gainToDecibels(loudest) << " dBFS" << std::endl;
    check(bad == 0, "every factory program renders finite, bounded, audible output");
}

void checkLookaheadAlignment(juce::AudioPluginInstance& instance)
{
    // With 1 ms of lookahead no engine may let anything out before a hit plus the latency.
    // Half a second of silence first lets the previous engine's audio and the new engine's
    // slow colour and DC stages die away.
    constexpr int kEngines = 16;
    constexpr int kHitBlock = 48;
    int misaligned = 0;
    setNormalised(instance, "Lookahead", 0.5f);
    for (int engine = 0; engine < kEngines; ++engine)
    {
        setNormalised(instance, "Engine", float(engine) / float(kEngines - 1));
        juce::AudioBuffer<float> buffer(2, kBlockSize);
        juce::MidiBuffer midi;
        float early = 0.0f, onTime = 0.0f;
        for (int block = 0; block <= kHitBlock; ++block)
        {
            buffer.clear();
            if (block == kHitBlock)
                fillDrums(buffer, 0);
            instance.processBlock(buffer, midi);
            const int latency = instance.getLatencySamples();
            for (int i = 0; i < kBlockSize; ++i)
            {
                const float y = std::abs(buffer.getSample(0, i));
                if (block < kHitBlock || i < latency)
                    early = block < kHitBlock - 1 ? early : std::max(early, y);
                else
                    onTime = std::max(onTime, y);
            }
        }
        if (early > 1e-6f || onTime < 1e-3f)
        {
            ++misaligned;
            std::cout << "    engine " << engine << ": " << early << " before the hit, " << onTime << " after" << std::endl;
        }
    }
    setNormalised(instance, "Lookahead", 0.0f);
    check(misaligned == 0, "every engine delays its audio by the lookahead");
}

/** hostSeesRestoredValues: JUCE's LV2 host keeps its own parameter values after a restore, so
    there only the blobs can be compared. */
void checkStateRoundTrip(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                         juce::AudioPluginInstance& first, bool hostSeesRestoredValues = true)
{
    // Move a spread of parameters away from their defaults, then copy the state into a new instance.
    const auto& params = first.getParameters();
    for (int i = 1; i < params.size(); i += 7)
        params[i]->setValueNotifyingHost(0.37f);
    pumpMessages();

    juce::MemoryBlock state;
    first.getStateInformation(state);
    std::cout << "State: " << state.getSize() << " bytes" << std::endl;
    check(state.getSize() > 9, "state blob is written");

    auto second = createInstance(formats, description);
    check(second != nullptr, "second instance created");
    if (second == nullptr)
        return;
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pumpMessages();

    // The host's cached values of the first instance are not snapped to steps and choices,
    // so compare what each value reads as, and the blobs the two instances write.
    int mismatches = 0;
    const auto& restored = second->getParameters();
    for (int i = 0; i < params.size() && i < restored.size(); ++i)
    {
        const auto expected = params[i]->getText(params[i]->getValue(), 100);
        const auto seen = restored[i]->getText(restored[i]->getValue(), 100);
        if (expected != seen && mismatches++ < 5)
            std::cout << "    " << params[i]->getName(100) << ": " << expected << " vs " << seen << std::endl;
    }
    juce::MemoryBlock secondState;
    second->getStateInformation(secondState);
    check(secondState == state, "the second instance writes the same state blob");
    if (hostSeesRestoredValues)
        check(mismatches == 0, "every parameter survives the state round trip");
}

/** The plug-in's own blob leads the component state inside the host's saved state. */
std::unique_ptr<juce::XmlElement> pluginStateXml(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    auto* component = wrapper != nullptr ? wrapper->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock blob;
    if (component == nullptr || ! blob.fromBase64Encoding(component->getAllSubText()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
}

double stateValue(const juce::XmlElement& state, const juce::String& id)
{
    for (auto* child : state.getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") == id)
            return child->getDoubleAttribute("value");
    return std::nan("");
}

void checkPrograms(juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description,
                   juce::AudioPluginInstance& instance)
{
    const int count = instance.getNumPrograms();
    std::cout << "Programs seen by the host: " << count << std::endl;
    check(count == 109, "the host lists the 109 factory programs");
    check(findParameter(instance, "Program") != nullptr, "the wrapper adds a \"Program\" parameter");
    struct Expected { int index; const char* name; };
    const Expected names[] = {
        { 0, "Drum Slam / Drums / Bus / Bus Slam" },
        { 13, "Classic / Drums / Kick / Kick Punch" },
        { 41, "FET Snap / Drums / Room / Room Smash" },
        { 108, "Clipper / Matched / Clip / Hard Clip -6" },
    };
    for (const auto& expected : names)
    {
        const auto seen = instance.getProgramName(expected.index);
        check(seen == expected.name, "program " + juce::String(expected.index) + " is \"" + seen + "\"");
    }

    // The host's cached parameter values lag behind a program change; the saved state does not.
    constexpr int kKickPunch = 13;
    instance.setCurrentProgram(kKickPunch);
    render(instance, 2);
    pumpMessages();
    const auto state = pluginStateXml(instance);
    check(state != nullptr && state->hasTagName("Kettleburn"), "the host's saved state holds the plug-in's blob");
    if (state == nullptr)
        return;
    std::cout << "  after applying program " << kKickPunch << ": program " << state->getStringAttribute("program")
              << ", engine " << stateValue(*state, "engine") << ", clAttack " << stateValue(*state, "clAttack")
              << ", presetTrim " << stateValue(*state, "presetTrim") << std::endl;
    check(state->getIntAttribute("program", -2) == kKickPunch, "the plug-in took program 13");
    check(stateValue(*state, "engine") == 0.0, "program 13 selects the Classic engine");
    check(std::abs(stateValue(*state, "clAttack") - 50.0) < 1e-4, "program 13 sets Classic Attack to 50 %");
    check(std::abs(stateValue(*state, "presetTrim") + 4.6) < 1e-4, "program 13 sets the preset trim to -4.6 dB");
    check(instance.getCurrentProgram() == kKickPunch, "the host reports program 13 as current");

    juce::MemoryBlock hostState;
    instance.getStateInformation(hostState);
    auto restored = createInstance(formats, description);
    if (restored == nullptr)
        return;
    restored->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
    pumpMessages();
    const auto restoredState = pluginStateXml(*restored);
    check(restoredState != nullptr && restoredState->getIntAttribute("program", -2) == kKickPunch,
          "a restored instance keeps program 13");
    check(restored->getCurrentProgram() == kKickPunch, "the host reports program 13 for the restored instance");
}
bool isLv2Bundle(const juce::File& bundle)
{
    return bundle.hasFileExtension("lv2");
}

/** LV2 hosts find plug-ins by URI on a search path: the URIs that the bundle's folder adds. */
void findLv2Types(juce::AudioPluginFormat& lv2, const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& types)
{
    juce::StringArray known = lv2.searchPathsForPlugins({}, false, false);
    for (const auto& uri : lv2.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false))
        if (! known.contains(uri))
            lv2.findAllTypesForFile(types, uri);
}

template <typename Format>
void addFormat(juce::AudioPluginFormatManager& formats)
{
#if JUCE_MAJOR_VERSION >= 8
    formats.addFormat(std::make_unique<Format>());
#else
    formats.addFormat(new Format());
#endif
}

void findTypes(juce::AudioPluginFormatManager& formats, const juce::File& bundle, juce::OwnedArray<juce::PluginDescription>& types)
{
#if JUCE_PLUGINHOST_LV2
    if (isLv2Bundle(bundle))
    {
        addFormat<juce::LV2PluginFormat>(formats);
        findLv2Types(*formats.getFormat(0), bundle, types);
        return;
    }
#endif
    addFormat<juce::VST3PluginFormat>(formats);
    formats.getFormat(0)->findAllTypesForFile(types, bundle.getFullPathName());
}
} // namespace

/** Keeps the instance processing on its own thread, as a host's audio thread does. */
class AudioThread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& p) : instance(p), worker([this] { run(); }) {}
    ~AudioThread()
    {
        running = false;
        worker.join();
    }
    int blocksProcessed() const { return blocks.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlockSize);
        juce::MidiBuffer midi;
        while (running)
        {
            fillDrums(buffer, int64_t(blocks.load()) * kBlockSize);
            instance.processBlock(buffer, midi);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread worker;
};

void checkEditor(juce::AudioPluginInstance& instance, const juce::File& screenshotFolder)
{
#if JUCE_LINUX
    // A console host has no X error handler of its own; without one the first window property
    // request (BadAtom) ends the process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
#endif
    check(instance.hasEditor(), "the plug-in has an editor");
    AudioThread audio(instance);
    constexpr int kRounds = 4;
    int opened = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditorIfNeeded());
        if (editor == nullptr)
            continue;
        ++opened;
        if (round == 0)
            std::cout << "Editor: " << editor->getWidth() << " x " << editor->getHeight() << std::endl;
        juce::DocumentWindow window("Kettleburn host check", juce::Colours::black, 0);
        window.setUsingNativeTitleBar(true);
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(700);
        if (round == 0 && screenshotFolder != juce::File())
        {
            // The plug-in's view is a native child window; the screen shows what the host's
            // window really contains.
            const auto shot = screenshotFolder.getChildFile("host-check-editor.png");
            const auto command = "import -window root " + shot.getFullPathName().quoted();
            std::cout << "  screenshot: " << (std::system(command.toRawUTF8()) == 0 ? shot.getFullPathName() : juce::String("failed")) << std::endl;
        }
        window.clearContentComponent();
        window.setVisible(false);
        instance.editorBeingDeleted(editor.get());
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    }
    std::cout << "  audio blocks processed meanwhile: " << audio.blocksProcessed() << std::endl;
    check(opened == kRounds, "the editor opens and closes " + juce::String(kRounds) + " times while audio runs");
    check(audio.blocksProcessed() > 50, "audio kept running while the editor was open");
}

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ArgumentList args(argc, argv);
    if (args.size() < 1)
    {
        std::cout << "usage: kettleburn-host-check <Kettleburn.vst3> [--expect-params=FILE] [--write-output=FILE] [--editor [--screenshots=DIR]]" << std::endl;
        return 1;
    }
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[0].text);
    const auto expectFile = args.containsOption("--expect-params")
                                ? juce::File::getCurrentWorkingDirectory().getChildFile(args.getValueForOption("--expect-params"))
                                : juce::File();

    const auto outputFile = args.containsOption("--write-output")
                                ? juce::File::getCurrentWorkingDirectory().getChildFile(args.getValueForOption("--write-output"))
                                : juce::File();

    juce::AudioPluginFormatManager formats;
    std::cout << "Loading " << bundle.getFullPathName() << std::endl;
    juce::OwnedArray<juce::PluginDescription> types;
    findTypes(formats, bundle, types);
    check(types.size() == 1, "exactly one plug-in class in the bundle (found " + juce::String(types.size()) + ")");
    if (types.isEmpty())
        return 1;

    const bool lv2 = isLv2Bundle(bundle);
    checkIdentity(*types[0], lv2);
    auto instance = createInstance(formats, *types[0]);
    check(instance != nullptr, "instance created");
    if (instance == nullptr)
        return 1;
    instance->enableAllBuses();
    instance->setPlayConfigDetails(2, 2, kSampleRate, kBlockSize);
    instance->prepareToPlay(kSampleRate, kBlockSize);

    checkParameters(*instance, expectFile, ! lv2);
    checkLatency(*instance);
    checkAudio(*instance, outputFile);
    checkStateRoundTrip(formats, *types[0], *instance, ! lv2);
    // LV2 hosts list presets in their own order and save state in their own form.
    if (lv2)
        check(instance->getNumPrograms() == 109, "the host lists the 109 factory presets");
    else
        checkPrograms(formats, *types[0], *instance);
    checkEveryProgramRenders(*instance);
    checkLookaheadAlignment(*instance);
    if (args.containsOption("--editor"))
        checkEditor(*instance, args.containsOption("--screenshots")
                                   ? juce::File::getCurrentWorkingDirectory().getChildFile(args.getValueForOption("--screenshots"))
                                   : juce::File());

    instance->releaseResources();
    instance.reset();
    std::cout << (failures == 0 ? "All host checks passed" : juce::String(failures) + " host check(s) failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
