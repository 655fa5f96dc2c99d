#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brm
{
/** One factory preset: the engine it selects, its two-level category, name, trim and settings. */
struct FactoryPreset
{
    int engine;           // EngineId
    const char* category; // head and sub joined by " / ", e.g. "Drums / Kick"
    const char* name;
    float trimDb;
    std::vector<std::pair<const char*, float>> values; // (parameter ID, denormalised value), in order
};

/** The read-only factory table, shared by every instance; a row's index is its program number. */
const std::vector<FactoryPreset>& factoryPresets();

/** The program number of the engine's first row in the table, or -1 when it has none. */
int firstFactoryPresetOf(int engine);

/** Engine display name, category and name joined by " / "; empty outside the table. */
std::string factoryProgramName(int index);
} // namespace brm
