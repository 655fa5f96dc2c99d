/*
 * Hosts one LV2 plug-in through lilv: it loads the bundle, reads parameters and ports, starts the
 * plug-in and feeds it audio in bounded blocks. Construction does all the setup in a fixed order,
 * since each step uses what the previous ones stored in Impl. Afterwards values reach the plug-in
 * by two routes: control ports share a float with it, while parameter changes wait in a queue and
 * are written as atom messages just before the next run. The URI table is shared with the plug-in
 * and has its own lock; the rest of the state has none.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace brm
{
namespace
{
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kRdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
// Floor for an atom port's buffer, used when the plug-in declares no minimum size or a smaller
// one.
constexpr size_t kMinimumAtomBufferBytes = 64 * 1024;
// Length at which setParameter() refuses more changes; the queue reserves this much up front, so
// filling it does not reallocate.
constexpr size_t kMaxPendingSets = 1024;

/** Owns a lilv node; lilv returns new nodes from most queries. */
struct Node
{
    LilvNode* node = nullptr;
    explicit Node(LilvNode* n = nullptr) : node(n) {}
    Node(LilvWorld* world, const char* uri) : node(lilv_new_uri(world, uri)) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Nulls the source, so the node is freed once, by the new owner.
    Node(Node&& other) noexcept : node(std::exchange(other.node, nullptr)) {}
    // Lends the pointer to lilv calls; ownership stays here, so the Node must outlive the use.
    operator const LilvNode*() const noexcept { return node; }
    explicit operator bool() const noexcept { return node != nullptr; }
};

/** URIDs for the plug-in and for us: one table, mapped under a lock as plug-ins may map from any thread. */
class UridMap
{
public:
    LV2_URID map(const char* uri)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Ids start at 1 because LV2 reserves 0 for "no URID". The first URI gets 1, the second 2,
        // and mapping the first again finds its entry and returns 1.
        const auto [it, added] = ids.try_emplace(uri, static_cast<LV2_URID>(uris.size() + 1));
        if (added)
            uris.push_back(&it->first);
        return it->second;
    }

    // Reverses map(): id n sits at index n - 1, and 0 or an id not handed out gives null. Entries
    // are never removed, so the returned text stays valid as long as the table.
    const char* unmap(LV2_URID urid)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
    }

    // Captureless lambdas convert to the C function pointers LV2 expects, and the handle carries
    // `this` back in. The table must therefore stay at one address while a plug-in holds these
    // structs.
    LV2_URID_Map mapFeature { this, [](LV2_URID_Map_Handle h, const char* uri) {
                                 return static_cast<UridMap*>(h)->map(uri);
                             } };
    LV2_URID_Unmap unmapFeature { this, [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
                                     return static_cast<UridMap*>(h)->unmap(urid);
                                 } };

private:
    std::mutex mutex;
    std::unordered_map<std::string, LV2_URID> ids;
    // Points at the keys inside `ids`; unordered_map keeps its elements in place when it rehashes,
    // so the pointers survive growth.
    std::vector<const std::string*> uris;
};

/** Heap in use by the whole process; other threads allocating meanwhile count too. */
std::size_t heapInUse() noexcept
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // Adds the blocks malloc obtained by mmap to those in its arenas; large buffers would
    // otherwise be left out.
    return info.uordblks + info.hblkhd;
#else
    // Without glibc each reading is 0, so the growth computed from them is 0 too.
    return 0;
#endif
}

// Text after the last ':', '#' or '/': "urn:amp#gain" gives "gain". A URI with none of these is
// returned whole, and one ending in a separator gives an empty string.
std::string lastSegment(const std::string& uri)
{
    const auto at = uri.find_last_of(":#/");
    return at == std::string::npos ? uri : uri.substr(at + 1);
}

// Makes the path absolute and ends it in a slash, since relative URIs in a manifest resolve
// against the bundle as a directory: "./amp.lv2" seen from /tmp becomes "/tmp/amp.lv2/".
std::string bundleUriPath(const std::string& bundlePath)
{
    auto path = std::filesystem::absolute(bundlePath).lexically_normal().string();
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

/** 8-byte aligned storage for an atom port. */
struct AtomBuffer
{
    std::vector<uint64_t> words;
    // Rounds up to whole words: 10 bytes become 2 words, so bytes() reports 16.
    explicit AtomBuffer(size_t bytes = 0) : words((bytes + 7) / 8) {}
    void* data() noexcept { return words.data(); }
    uint32_t bytes() const noexcept { return static_cast<uint32_t>(words.size() * 8); }
};

// One queued parameter change, with the property already mapped to its URID so that writing the
// message needs no lookup.
struct PendingSet
{
    LV2_URID property;
    float value;
};
} // namespace

struct Lv2Host::Impl
{
    enum class PortKind
    {
        audioInput,
        audioOutput,
        controlInput,
        controlOutput,
        atomInput,
        atomOutput
    };

    // Only the storage matching the kind is used: `control` for control ports, `atom` for atom
    // ports. Audio ports use neither, as their buffers come from the caller of process().
    struct Port
    {
        PortKind kind;
        std::string symbol;
        float control = 0.0f;
        AtomBuffer atom;
    };

    UridMap urids;
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<Lv2Parameter> parameters;
    std::vector<Lv2Control> controls;
    // Position equals the LV2 port index. The plug-in holds addresses inside these elements once
    // instantiate() has connected them, so the vector must not grow or be reordered after that.
    std::vector<Port> ports;
    // LV2 indices of the audio ports in port order; entry i pairs with inputs[i] or outputs[i] in
    // process().
    std::vector<uint32_t> audioInputs, audioOutputs;
    int maxBlock = 0;
    // Copy of maxBlock in the exact type the options announce; the plug-in is given its address.
    int32_t blockLength = 0;
    std::size_t instantiationHeap = 0;
    float sampleRateOption = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Atom_Forge forge {};
    std::vector<PendingSet> pending;
    LV2_URID atomChunk = 0, atomSequence = 0, patchSet = 0, patchProperty = 0, patchValue = 0;

    // Runs before the members are destroyed, so the URID table and options still exist while the
    // plug-in shuts down. The instance goes before the world that describes it. It is null when
    // construction failed earlier, and then only the world is freed.
    ~Impl()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_world_free(world);
    }

    // Selects the plug-in to host. An empty URI is accepted only when the bundle holds exactly one
    // plug-in, so the choice is never ambiguous.
    void loadPlugin(const std::string& bundlePath, const std::string& pluginUri)
    {
        const Node bundle(lilv_new_file_uri(world, nullptr, bundleUriPath(bundlePath).c_str()));
        // Checked before loading so that a wrong path is reported as such and not as a bundle with
        // no plug-ins.
        if (! std::filesystem::is_regular_file(std::filesystem::path(bundlePath) / "manifest.ttl"))
            throw Lv2Error("no LV2 bundle (manifest.ttl) at " + bundlePath);
        lilv_world_load_bundle(world, bundle);
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
        if (pluginUri.empty())
        {
            if (lilv_plugins_size(plugins) != 1)
                throw Lv2Error("expected one plug-in in " + bundlePath + ", found "
                               + std::to_string(lilv_plugins_size(plugins)));
            plugin = lilv_plugins_get(plugins, lilv_plugins_begin(plugins));
        }
        else
        {
            const Node uri(world, pluginUri.c_str());
            plugin = lilv_plugins_get_by_uri(plugins, uri);
            if (plugin == nullptr)
                throw Lv2Error("no plug-in " + pluginUri + " in " + bundlePath);
        }
        // The plug-in's own turtle (rdfs:seeAlso) is read on demand: parameters live there.
        lilv_world_load_resource(world, lilv_plugin_get_uri(plugin));
    }

    // The fallback stands in for a missing statement.
    float floatProperty(const LilvNode* subject, const char* predicateUri, float fallback)
    {
        const Node predicate(world, predicateUri);
        const Node value(lilv_world_get(world, subject, predicate, nullptr));
        return value ? lilv_node_as_float(value) : fallback;
    }

    std::string stringProperty(const LilvNode* subject, const char* predicateUri)
    {
        const Node predicate(world, predicateUri);
        const Node value(lilv_world_get(world, subject, predicate, nullptr));
        return value ? lilv_node_as_string(value) : std::string();
    }

    // Collects the labelled values of one parameter; a point without a value counts as 0.
    std::vector<Lv2ScalePoint> readScalePoints(const LilvNode* parameter)
    {
        const Node scalePoint(world, LV2_CORE__scalePoint);
        LilvNodes* points = lilv_world_find_nodes(world, parameter, scalePoint, nullptr);
        std::vector<Lv2ScalePoint> result;
        LILV_FOREACH(nodes, i, points)
        {
            const LilvNode* point = lilv_nodes_get(points, i);
            result.push_back({ stringProperty(point, kRdfsLabel), floatProperty(point, kRdfValue, 0.0f) });
        }
        lilv_nodes_free(points);
        // The query promises no order, so ascending value gives callers a stable one for distinct
        // values.
        std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
        return result;
    }

    // Treats each patch:writable property of the plug-in as a parameter. The default falls back to
    // the minimum: with a minimum of -12 and no default stated, it is -12.
    void readParameters()
    {
        const Node writable(world, LV2_PATCH__writable);
        LilvNodes* nodes = lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
        // The first `nodes` is the collection type the macro builds function names from, the last
        // is the variable.
        LILV_FOREACH(nodes, i, nodes)
        {
            const LilvNode* node = lilv_nodes_get(nodes, i);
            Lv2Parameter parameter;
            parameter.uri = lilv_node_as_uri(node);
            parameter.id = lastSegment(parameter.uri);
            parameter.label = stringProperty(node, kRdfsLabel);
            parameter.minimum = floatProperty(node, LV2_CORE__minimum, 0.0f);
            parameter.maximum = floatProperty(node, LV2_CORE__maximum, 1.0f);
            parameter.defaultValue = floatProperty(node, LV2_CORE__default, parameter.minimum);
            parameter.scalePoints = readScalePoints(node);
            parameters.push_back(std::move(parameter));
        }
        lilv_nodes_free(nodes);
    }

    // The larger of the declared size and the floor: 1024 becomes 65536, while 200000 stays.
    size_t atomBufferBytes(const LilvPort* port)
    {
        const Node minimumSize(world, LV2_RESIZE_PORT__minimumSize);
        const Node value(lilv_port_get(plugin, port, minimumSize));
        const auto declared = value ? static_cast<size_t>(lilv_node_as_int(value)) : size_t(0);
        return std::max(declared, kMinimumAtomBufferBytes);
    }

    std::string portName(const LilvPort* port)
    {
        const Node name(lilv_port_get_name(plugin, port));
        return name ? lilv_node_as_string(name) : std::string();
    }

    // Builds one Port per LV2 port and sorts them by kind. An unknown kind is accepted only if the
    // plug-in marks its connection as optional; otherwise construction fails.
    void createPorts()
    {
        const Node input(world, LV2_CORE__InputPort), output(world, LV2_CORE__OutputPort);
        const Node audio(world, LV2_CORE__AudioPort), control(world, LV2_CORE__ControlPort),
            atom(world, LV2_ATOM__AtomPort);
        const Node optional(world, LV2_CORE__connectionOptional);
        const uint32_t count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> minimums(count, 0.0f), maximums(count, 0.0f), defaults(count, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, minimums.data(), maximums.data(), defaults.data());
        for (uint32_t index = 0; index < count; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
            const bool isInput = lilv_port_is_a(plugin, port, input);
            // The kind is a placeholder until a branch below sets it. The symbol node belongs to
            // the port and is not freed here, unlike the name in portName().
            Port entry { PortKind::audioInput, lilv_node_as_string(lilv_port_get_symbol(plugin, port)), 0.0f,
                         AtomBuffer() };
            if (lilv_port_is_a(plugin, port, audio))
            {
                entry.kind = isInput ? PortKind::audioInput : PortKind::audioOutput;
                (isInput ? audioInputs : audioOutputs).push_back(index);
            }
            else if (lilv_port_is_a(plugin, port, control))
            {
                entry.kind = isInput ? PortKind::controlInput : PortKind::controlOutput;
                // lilv reports a missing default as NaN, which must not reach the plug-in as a
                // control value.
                entry.control = std::isnan(defaults[index]) ? 0.0f : defaults[index];
                if (isInput)
                    controls.push_back(
                        { entry.symbol, portName(port), minimums[index], maximums[index], entry.control });
            }
            else if (lilv_port_is_a(plugin, port, atom))
            {
                entry.kind = isInput ? PortKind::atomInput : PortKind::atomOutput;
                entry.atom = AtomBuffer(atomBufferBytes(port));
            }
            else if (! lilv_port_has_property(plugin, port, optional))
                throw Lv2Error("port " + entry.symbol + " is of a kind this host does not connect");
            // Also reached by an optional port of another kind, which keeps later positions equal
            // to their LV2 indices.
            ports.push_back(std::move(entry));
        }
    }

    // Starts the plug-in in the order LV2 requires: instantiate, connect, activate. Audio ports
    // are left to process(), which knows their buffers.
    void instantiate(double sampleRate)
    {
        blockLength = maxBlock;
        sampleRateOption = static_cast<float>(sampleRate);
        const LV2_URID atomInt = urids.map(LV2_ATOM__Int), atomFloat = urids.map(LV2_ATOM__Float);
        // Entries hold addresses, not values, so they point at members that live as long as the
        // instance. The zeroed entry ends the list.
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt,
              &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), atomInt,
              &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat,
              &sampleRateOption },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature map { LV2_URID__map, &urids.mapFeature };
        const LV2_Feature unmap { LV2_URID__unmap, &urids.unmapFeature };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        // A promise that no run exceeds the announced maximum; process() keeps it by splitting
        // longer calls.
        const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &map, &unmap, &optionsFeature, &bounded, nullptr };

        const std::size_t heapBefore = heapInUse();
        instance = lilv_plugin_instantiate(plugin, sampleRate, features);
        if (instance == nullptr)
            throw Lv2Error("the plug-in refused to instantiate");
        // Read before the host maps its own URIDs and reserves its queue, so those allocations are
        // not charged to the plug-in.
        const std::size_t heapInstantiated = heapInUse();

        atomChunk = urids.map(LV2_ATOM__Chunk);
        atomSequence = urids.map(LV2_ATOM__Sequence);
        patchSet = urids.map(LV2_PATCH__Set);
        patchProperty = urids.map(LV2_PATCH__property);
        patchValue = urids.map(LV2_PATCH__value);
        lv2_atom_forge_init(&forge, &urids.mapFeature);
        pending.reserve(kMaxPendingSets);

        for (uint32_t index = 0; index < ports.size(); ++index)
        {
            auto& port = ports[index];
            if (port.kind == PortKind::controlInput || port.kind == PortKind::controlOutput)
                lilv_instance_connect_port(instance, index, &port.control);
            else if (port.kind == PortKind::atomInput || port.kind == PortKind::atomOutput)
                lilv_instance_connect_port(instance, index, port.atom.data());
        }
        const std::size_t heapConnected = heapInUse();
        lilv_instance_activate(instance);
        const std::size_t heapActivated = heapInUse();
        // Sums two intervals and skips the host's work between them: readings of 1000, 1500, 1600
        // and 1700 give 500 + 100 = 600.
        instantiationHeap = growth(heapBefore, heapInstantiated) + growth(heapConnected, heapActivated);
    }

    // Clamps at 0, as an unsigned difference would wrap to a huge number if memory was released
    // meanwhile.
    static std::size_t growth(std::size_t before, std::size_t after) noexcept
    {
        return after > before ? after - before : 0;
    }

    /** The control input gets every queued patch:Set at frame 0; the output gets empty space. */
    void prepareAtomPorts() noexcept
    {
        for (auto& port : ports)
        {
            if (port.kind == PortKind::atomOutput)
            {
                auto* atom = static_cast<LV2_Atom*>(port.atom.data());
                // For an output, the size tells the plug-in how much room follows the header: a
                // 65536-byte buffer offers 65528.
                atom->size = port.atom.bytes() - static_cast<uint32_t>(sizeof(LV2_Atom));
                atom->type = atomChunk;
            }
            else if (port.kind == PortKind::atomInput)
                writePatchSets(port.atom);
        }
        // Cleared after the loop, so that several atom inputs would all see the same changes. The
        // reserved capacity is kept.
        pending.clear();
    }

    // Starts again at the front of the buffer each time; with nothing pending it leaves a valid
    // empty sequence in place of the last one.
    void writePatchSets(AtomBuffer& buffer) noexcept
    {
        lv2_atom_forge_set_buffer(&forge, static_cast<uint8_t*>(buffer.data()), buffer.bytes());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const auto& set : pending)
        {
            LV2_Atom_Forge_Frame object;
            // A sequence event is a time stamp followed by its body, so this must come directly
            // before the object.
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, patchSet);
            lv2_atom_forge_key(&forge, patchProperty);
            lv2_atom_forge_urid(&forge, set.property);
            lv2_atom_forge_key(&forge, patchValue);
            lv2_atom_forge_float(&forge, set.value);
            // Closes this object before the next event; bytes written while its frame is open
            // would be counted in its size. The frame is a local the forge points to, so it must
            // be popped before it goes out of scope.
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }
};

// The empty URI asks for the bundle's single plug-in.
Lv2Host::Lv2Host(const std::string& bundlePath, double sampleRate, int maxBlockSize)
    : Lv2Host(bundlePath, std::string(), sampleRate, maxBlockSize)
{}

Lv2Host::Lv2Host(const std::string& bundlePath, const std::string& pluginUri, double sampleRate, int maxBlockSize)
    : impl(std::make_unique<Impl>())
{
    // process() advances by this amount, so zero would never finish.
    if (maxBlockSize <= 0)
        throw Lv2Error("the block size must be positive");
    impl->maxBlock = maxBlockSize;
    impl->loadPlugin(bundlePath, pluginUri);
    impl->readParameters();
    impl->createPorts();
    impl->instantiate(sampleRate);
}

Lv2Host::~Lv2Host() = default;

const std::vector<Lv2Parameter>& Lv2Host::parameters() const noexcept { return impl->parameters; }

// Returns the first parameter whose short id or full URI matches, or null. The list is not changed
// after construction, so the pointer stays valid for the host's lifetime.
const Lv2Parameter* Lv2Host::findParameter(std::string_view idOrUri) const noexcept
{
    for (const auto& parameter : impl->parameters)
        if (parameter.id == idOrUri || parameter.uri == idOrUri)
            return &parameter;
    return nullptr;
}

// Matches the label exactly, and throws the same error for an unknown parameter as for an unknown
// label.
float Lv2Host::scalePointValue(std::string_view id, std::string_view label) const
{
    if (const auto* parameter = findParameter(id))
        for (const auto& point : parameter->scalePoints)
            if (point.label == label)
                return point.value;
    throw Lv2Error("no scale point \"" + std::string(label) + "\" for parameter " + std::string(id));
}

// Queues the change for the next run without clamping it to the parameter's range. Repeated
// changes to one parameter are all kept, in call order. The queue has no lock, so this must not
// overlap process().
void Lv2Host::setParameter(std::string_view id, float value)
{
    const auto* parameter = findParameter(id);
    if (parameter == nullptr)
        throw Lv2Error("no parameter " + std::string(id));
    if (impl->pending.size() >= kMaxPendingSets)
        throw Lv2Error("too many parameter changes before one run");
    impl->pending.push_back({ impl->urids.map(parameter->uri.c_str()), value });
}

const std::vector<Lv2Control>& Lv2Host::controls() const noexcept { return impl->controls; }

void Lv2Host::setControl(std::string_view symbol, float value)
{
    for (auto& port : impl->ports)
        if (port.kind == Impl::PortKind::controlInput && port.symbol == symbol)
        {
            // The plug-in is connected to this very float, so it sees the value at its next run,
            // with no message and no range check.
            port.control = value;
            return;
        }
    throw Lv2Error("no control input " + std::string(symbol));
}

int Lv2Host::numInputs() const noexcept { return static_cast<int>(impl->audioInputs.size()); }
int Lv2Host::numOutputs() const noexcept { return static_cast<int>(impl->audioOutputs.size()); }
int Lv2Host::maxBlockSize() const noexcept { return impl->maxBlock; }

// Expects numInputs() and numOutputs() channel pointers, each with numSamples samples. Queued
// changes go into the first block, as they are cleared once written; with zero samples nothing
// runs and they stay queued.
void Lv2Host::process(const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += impl->maxBlock)
    {
        // With a maximum of 512, a call for 1000 samples runs 512 and then 488.
        const int count = std::min(impl->maxBlock, numSamples - start);
        // LV2 input ports are non-const by signature only: the plug-in never writes them.
        for (size_t i = 0; i < impl->audioInputs.size(); ++i)
            lilv_instance_connect_port(impl->instance, impl->audioInputs[i], const_cast<float*>(inputs[i] + start));
        for (size_t i = 0; i < impl->audioOutputs.size(); ++i)
            lilv_instance_connect_port(impl->instance, impl->audioOutputs[i], outputs[i] + start);
        // Must come before the run, which reads the messages and the output capacity set here.
        impl->prepareAtomPorts();
        lilv_instance_run(impl->instance, static_cast<uint32_t>(count));
    }
}

std::size_t Lv2Host::instantiationHeapBytes() const noexcept { return impl->instantiationHeap; }

// Reads what the plug-in last wrote, or the port's default before a first run. An unknown symbol
// gives 0 here, where setControl() would throw.
float Lv2Host::controlOutput(std::string_view symbol) const noexcept
{
    for (const auto& port : impl->ports)
        if (port.kind == Impl::PortKind::controlOutput && port.symbol == symbol)
            return port.control;
    return 0.0f;
}
} // namespace brm
