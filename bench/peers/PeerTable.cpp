/*
 * Holds two fixed lookup tables for the benchmark: the plug-ins to measure, with their settings,
 * and the name of the peer each engine is compared with. The two are joined by text alone: the
 * benchmark stores its timings under Peer::name and later looks them up with the strings from the
 * second table. A name changed in one table must therefore change in the other, or that engine's
 * peer columns show only dashes. Both tables are built on first use and stay constant after that,
 * so the returned references remain valid while the benchmark runs.
 */
#include "PeerTable.h"

namespace brm
{
const std::vector<Peer>& peerTable()
{
    // The end of the list matters: measureSmallBlocks takes the last entry as its near-idle
    // reference, so new peers belong above it. Threshold controls are linear gains, not decibels:
    // 20 * log10(0.125) is about -18.06, which the label rounds to -18 dB, and 0.1 is -20 dB. An
    // entry with no active controls is timed at its defaults only, which is why its label can stay
    // empty.
    static const std::vector<Peer> table {
        { "Calf Transient Designer",
          "calf.lv2",
          "http://calf.sourceforge.net/plugins/TransientDesigner",
          "attack +50 %, release -50 %",
          { { "attack_boost", 0.5f }, { "release_boost", -0.5f } },
          true },
        { "Calf Multiband Compressor",
          "calf.lv2",
          "http://calf.sourceforge.net/plugins/MultibandCompressor",
          "4 bands on, -18 dB, 4:1",
          { { "bypass0", 0.0f },
            { "bypass1", 0.0f },
            { "bypass2", 0.0f },
            { "bypass3", 0.0f },
            { "threshold0", 0.125f },
            { "threshold1", 0.125f },
            { "threshold2", 0.125f },
            { "threshold3", 0.125f },
            { "ratio0", 4.0f },
            { "ratio1", 4.0f },
            { "ratio2", 4.0f },
            { "ratio3", 4.0f } },
          true },
        { "LSP Multiband Compressor Stereo",
          "lsp-plugins.lv2",
          "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo",
          "4 bands at -18 dB, 4:1",
          { { "al_0", 0.125f },
            { "al_1", 0.125f },
            { "al_2", 0.125f },
            { "al_3", 0.125f },
            { "cr_0", 4.0f },
            { "cr_1", 4.0f },
            { "cr_2", 4.0f },
            { "cr_3", 4.0f } },
          true },
        { "LSP Compressor Stereo",
          "lsp-plugins.lv2",
          "http://lsp-plug.in/plugins/lv2/compressor_stereo",
          "-18 dB, 6:1, 5/80 ms",
          { { "al", 0.125f }, { "cr", 6.0f }, { "at", 5.0f }, { "rt", 80.0f } },
          true },
        { "LSP Gate Stereo",
          "lsp-plugins.lv2",
          "http://lsp-plug.in/plugins/lv2/gate_stereo",
          "-20 dB, hysteresis, 1/50 ms",
          { { "gt", 0.1f }, { "gh", 1.0f }, { "at", 1.0f }, { "rt", 50.0f } },
          true },
        { "Calf Tape Simulator",
          "calf.lv2",
          "http://calf.sourceforge.net/plugins/TapeSimulator",
          "no noise, mechanical 50 %",
          { { "noise", 0.0f }, { "mechanical", 0.5f } },
          true },
        { "Calf Saturator",
          "calf.lv2",
          "http://calf.sourceforge.net/plugins/Saturator",
          "drive 8, pre and post filters",
          { { "drive", 8.0f }, { "pre", 1.0f }, { "post", 1.0f } },
          true },
        { "mda Transient",
          "mda.lv2",
          "http://drobilla.net/plugins/mda/Transient",
          "attack 0.7, release 0.3",
          { { "attack", 0.7f }, { "release", 0.3f } },
          false },
        { "SWH Transient Mangler",
          "transient-swh.lv2",
          "http://plugin.org.uk/swh-plugins/transient",
          "attack +0.5, sustain -0.5",
          { { "attack", 0.5f }, { "sustain", -0.5f } },
          false },
        { "x42 darc", "darc.lv2", "http://gareus.org/oss/lv2/darc#stereo", "", {}, false },
        { "x42 dpl", "dpl.lv2", "http://gareus.org/oss/lv2/dpl#stereo", "", {}, false },
        { "ZamCompX2", "ZamCompX2.lv2", "urn:zamaudio:ZamCompX2", "", {}, false },
        { "ZamGateX2", "ZamGateX2.lv2", "urn:zamaudio:ZamGateX2", "", {}, false },
        { "x42 Stereo Balance", "balance.lv2", "http://gareus.org/oss/lv2/balance", "", {}, false },
    };
    return table;
}

const std::array<const char*, 16>& closestPeerOfEngine()
{
    static constexpr const char* transient = "Calf Transient Designer";
    static constexpr const char* compressor = "LSP Compressor Stereo";
    static constexpr const char* multiband = "Calf Multiband Compressor";
    static constexpr const char* saturator = "Calf Saturator";
    // The position is the engine's number, so inserting or reordering engines means moving the
    // matching entry here; index 9, for example, gives the gate. A missing entry would still
    // compile and leave a null pointer at the end, which printRatios would then turn into a
    // std::string, and that is undefined.
    static const std::array<const char*, 16> pairs {
        transient,                         // Classic
        multiband,                         // Multiband
        transient,                         // Drum Shaper
        transient,                         // Smooth
        compressor,                        // VCA Punch
        compressor,                        // FET Snap
        compressor,                        // Opto Sustain
        saturator,                         // Clipper
        compressor,                        // Restorer
        "LSP Gate Stereo",                 // Gate Shaper
        saturator,                         // Drum Bus
        "LSP Multiband Compressor Stereo", // Spectral
        "Calf Tape Simulator",             // Tape Round
        compressor,                        // Sustainer
        compressor,                        // FET Feedback
        multiband,                         // Drum Slam
    };
    return pairs;
}
} // namespace brm
