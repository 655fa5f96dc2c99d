#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brm
{
/** One value a host offers for a parameter, as the bundle's turtle declares it. */
struct Lv2ScalePoint
{
    std::string label;
    float value = 0.0f;
};

/** A parameter the plug-in publishes as an LV2 patch property (patch:writable). */
struct Lv2Parameter
{
    std::string uri;
    std::string id; // the URI's last segment, the plug-in's own parameter ID
    std::string label;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    std::vector<Lv2ScalePoint> scalePoints; // ordered by value
};

/** A control input port (lv2:ControlPort), as plug-ins without patch parameters offer their settings. */
struct Lv2Control
{
    std::string symbol;
    std::string name;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
};

struct Lv2Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/**
    A small LV2 host on lilv: loads one bundle (and nothing else installed on the machine),
    instantiates its plug-in, sets parameters the way hosts do, with patch:Set messages on
    the control atom port, and runs audio in blocks of at most the prepared size.

    process() neither allocates nor locks, so the host can also drive benchmarks. Call
    setParameter() and process() from one thread.
*/
class Lv2Host
{
public:
    /** Throws Lv2Error when the bundle has no plug-in, or it needs a feature we lack. */
    Lv2Host(const std::string& bundlePath, double sampleRate, int maxBlockSize);

    /** One plug-in of a bundle that holds several; an empty URI expects exactly one. */
    Lv2Host(const std::string& bundlePath, const std::string& pluginUri, double sampleRate, int maxBlockSize);
    ~Lv2Host();

    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    const std::vector<Lv2Parameter>& parameters() const noexcept;

    /** By ID or full URI; nullptr when the plug-in has no such parameter. */
    const Lv2Parameter* findParameter(std::string_view idOrUri) const noexcept;

    /** The value of the scale point with this label; throws Lv2Error when there is none. */
    float scalePointValue(std::string_view id, std::string_view label) const;

    /** Queues a patch:Set of the value as is; it reaches the plug-in at the start of the next run. */
    void setParameter(std::string_view id, float value);

    const std::vector<Lv2Control>& controls() const noexcept;

    /** Sets a control input port; it takes effect at the next run. Throws Lv2Error for an unknown symbol. */
    void setControl(std::string_view symbol, float value);

    int numInputs() const noexcept;
    int numOutputs() const noexcept;
    int maxBlockSize() const noexcept;

    /** Runs numSamples (any length: split into runs of at most maxBlockSize). */
    void process(const float* const* inputs, float* const* outputs, int numSamples) noexcept;

    /** Heap the plug-in took in instantiate and activate, as glibc counts it (0 elsewhere). */
    std::size_t instantiationHeapBytes() const noexcept;

    /** A control output port's value after the last run (the latency, for example); 0 if absent. */
    float controlOutput(std::string_view symbol) const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace brm
