#include "parameters/FactoryPresets.h"

// Placeholder: the factory table lands with the host programs.
const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> presets;
    return presets;
}
