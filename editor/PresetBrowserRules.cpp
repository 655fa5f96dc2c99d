/*
 * Turns the flat preset table into what a browser needs: display text, one engine's rows, arrow
 * steps and a two-level menu. Rows stay indices into the full table throughout, so a row from
 * presetsOfEngine can go straight to displayText or be compared with the current program.
 */
#include "editor/PresetBrowserRules.h"

#include <algorithm>

namespace brm
{
namespace preset_browser
{
namespace
{
// Finds by linear search or appends, which keeps first-appearance order. The returned reference is
// valid only until the vector grows again.
template <typename Entry>
Entry& entryNamed(std::vector<Entry>& entries, std::string_view name)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
    if (found != entries.end())
        return *found;
    Entry entry;
    entry.name = name;
    return entries.emplace_back(std::move(entry));
}
} // namespace

std::string_view categoryHead(std::string_view category) noexcept
{
    return category.substr(0, category.find(kCategorySeparator));
}

std::string_view categorySub(std::string_view category) noexcept
{
    // Only the first separator splits: "A / B / C" has head "A" and sub "B / C".
    const auto at = category.find(kCategorySeparator);
    return at == std::string_view::npos ? std::string_view {} : category.substr(at + kCategorySeparator.size());
}

std::string displayText(const std::vector<FactoryPreset>& presets, int index)
{
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return {};
    const auto& preset = presets[static_cast<size_t>(index)];
    return std::string(categoryHead(preset.category)) + "  " + preset.name;
}

std::vector<int> presetsOfEngine(const std::vector<FactoryPreset>& presets, int engine)
{
    std::vector<int> list;
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].engine == engine)
            list.push_back(static_cast<int>(i));
    return list;
}

int steppedPreset(const std::vector<int>& engineList, int currentProgram, int delta) noexcept
{
    if (engineList.empty())
        return -1;
    const int n = static_cast<int>(engineList.size());
    const auto found = std::find(engineList.begin(), engineList.end(), currentProgram);
    // For a program outside the list, start is chosen so that a single step lands on an end: with
    // four presets, +1 gives -1 + 1 = 0, and -1 gives 0 - 1 = -1, which wraps to 3.
    const int start = found != engineList.end() ? static_cast<int>(found - engineList.begin()) : (delta > 0 ? -1 : 0);
    // The second modulo is needed because % keeps the sign of a negative left operand in C++.
    const int position = ((start + delta) % n + n) % n;
    return engineList[static_cast<size_t>(position)];
}

std::vector<MenuHead> menuOfEngine(const std::vector<FactoryPreset>& presets, int engine)
{
    std::vector<MenuHead> heads;
    for (const int row : presetsOfEngine(presets, engine))
    {
        const std::string_view category = presets[static_cast<size_t>(row)].category;
        // This reference stays usable for the whole pass, since only head's own vectors grow
        // before the next lookup in heads.
        auto& head = entryNamed(heads, categoryHead(category));
        if (category.find(kCategorySeparator) == std::string_view::npos)
            head.presets.push_back(row);
        else
            entryNamed(head.subs, categorySub(category)).presets.push_back(row);
    }
    return heads;
}
} // namespace preset_browser
} // namespace brm
