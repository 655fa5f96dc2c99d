/*
 * Lists the engines' display names, parameter prefixes and descriptions at compile time, with each
 * engine's integer value serving as its row index. Code that holds only that integer, such as a
 * preset record, reads the name straight from the row.
 */
#pragma once

#include "engines/EngineId.h"

#include <array>
#include <cstdint>

namespace brm
{
/** One row of the engine table, in EngineId order; the engine choice lists the names in this order. */
struct EngineInfo
{
    const char* name;
    // Opens the ids of the engine's own parameters: vc in vcThreshold, tp in tpDrive.
    const char* prefix;
    const char* description;
    // Every row holds the same value, so it does not tell engines apart.
    std::uint32_t accentArgb;
};

// Drum Slam is the last of the 16 rows, so this is index 15.
constexpr int kDefaultEngine = static_cast<int>(EngineId::drumSlam);

// A new row must sit at its enumerator's position. Surplus rows fail to compile, but a missing one
// leaves null pointers in the last element.
constexpr std::array<EngineInfo, kNumEngines> kEngineTable { {
    { "Classic", "cl", "Attack and sustain, up or down, whatever the input level", 0xFFFFDF5E },
    { "Multiband", "mb", "Attack and sustain per band: low, mid and high", 0xFFFFDF5E },
    { "Drum Shaper", "ds", "Drawn attack and sustain curves with an over-shaping guard, stereo or mid/side",
      0xFFFFDF5E },
    { "Smooth", "sm", "Slow, program-dependent shaping for vocals, bass and guitars", 0xFFFFDF5E },
    { "VCA Punch", "vc", "Fast VCA compressor: let the hit through, tuck the body", 0xFFFFDF5E },
    { "FET Snap", "fe", "Ultra-fast FET compressor: snap, smash or flatten", 0xFFFFDF5E },
    { "Opto Sustain", "op", "Optical compressor: softer attack, longer sustain", 0xFFFFDF5E },
    { "Clipper", "cp", "Shave the peaks: hard, soft and analog clipping", 0xFFFFDF5E },
    { "Restorer", "rs", "Upward expansion: put back the attack compression took away", 0xFFFFDF5E },
    { "Gate Shaper", "gt", "Gate with attack, hold and release: tighten and shorten", 0xFFFFDF5E },
    { "Drum Bus", "bu", "Drive, crunch, low boom and transients for a drum bus", 0xFFFFDF5E },
    { "Spectral", "sp", "Shape transients only where they live in the spectrum", 0xFFFFDF5E },
    { "Tape Round", "tp", "Tape-style rounding of hits: soft, warm, glued", 0xFFFFDF5E },
    { "Sustainer", "su", "Upward compression of the tail: more ring, more room", 0xFFFFDF5E },
    { "FET Feedback", "fb", "Feedback FET compressor with the hardware's panel tapers: grab, smash, colour",
      0xFFFFDF5E },
    { "Drum Slam", "sl", "Whole drum chain on one screen: pound, crush, thump, fizz and 3-band chop", 0xFFFFDF5E },
} };
} // namespace brm
