#pragma once

#include "parameters/FactoryPresets.h"

#include <string>
#include <string_view>
#include <vector>

namespace brm
{
/**
    The preset browser's rules without any JUCE: which presets an engine lists, how its menu is
    grouped, where the arrows step to and what the selector shows. Indices are rows of the
    preset table handed in (the factory table in the plug-in).
*/
namespace preset_browser
{
inline constexpr std::string_view kCategorySeparator = " / ";

/** The category before its first " / "; the whole category when it has none. */
std::string_view categoryHead(std::string_view category) noexcept;
/** The category after its first " / "; empty when it has none. */
std::string_view categorySub(std::string_view category) noexcept;

/** The head of the preset's category, two spaces, the preset's name; empty outside the table. */
std::string displayText(const std::vector<FactoryPreset>& presets, int index);

/** The rows of this engine's presets, in table order. */
std::vector<int> presetsOfEngine(const std::vector<FactoryPreset>& presets, int engine);

/**
    The row the arrows step to from the current program: delta places along the engine's list,
    wrapping. From a program outside the list, next gives the first preset and previous the
    last. -1 when the engine has no presets.
*/
int steppedPreset(const std::vector<int>& engineList, int currentProgram, int delta) noexcept;

struct MenuSub
{
    std::string name;
    std::vector<int> presets; // rows, in table order
};

struct MenuHead
{
    std::string name;
    std::vector<int> presets; // rows whose category has no sub, listed right under the head
    std::vector<MenuSub> subs;
};

/** The engine's two-level menu: heads and, under each, its subs in order of first appearance. */
std::vector<MenuHead> menuOfEngine(const std::vector<FactoryPreset>& presets, int engine);
} // namespace preset_browser
} // namespace brm
