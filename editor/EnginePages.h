#pragma once

#include "editor/KnobCell.h"

#include <array>
#include <memory>
#include <vector>

namespace brm
{
/** One knob of an engine page: the parameter it controls and its caption. */
struct CellEntry
{
    const char* parameterId;
    const char* label;
};

/** A captioned group of knobs. */
struct GroupEntry
{
    const char* caption;
    std::vector<CellEntry> cells;
};

/** The groups one engine shows; the editor places both lists in order. */
struct EnginePage
{
    std::vector<GroupEntry> first;
    std::vector<GroupEntry> second;
};

/** The sixteen engine pages in EngineId order, built once. */
const std::array<EnginePage, 16>& enginePages();

/** A group of knob cells in the engine strip; engine -1 is the OUTPUT group shown for every engine. */
struct EngineGroup
{
    juce::String caption;
    std::vector<std::unique_ptr<KnobCell>> cells;
    juce::Rectangle<int> area;
    int engine = -1;
};

namespace EngineStrip
{
constexpr int kWindowWidth = 920;
constexpr int kUsableWidth = 896;   // cell widths plus gaps between groups fill at most this
constexpr int kGroupGap = 22;       // per gap: two group paddings of 8 plus the 6-pixel spacing
constexpr int kMaxSlackWidth = 110; // slack stops widening a cell at this width
constexpr int kGroupPadding = 8;
constexpr int kGroupSpacing = 6;
constexpr int kGroupY = 356;
constexpr int kGroupHeight = 160;
constexpr int kCellY = 382;
constexpr int kCellHeight = 126;
constexpr int kMinKnobSize = 52;
constexpr int kMaxKnobSize = 84;

/** The widest of the cell's minimum, its label and its 41 sampled value texts, plus 8. */
int measureCellWidth(KnobCell& cell);

/** Lays out the groups (in order) centred in the strip and sizes their cells and knobs. */
void layout(const std::vector<EngineGroup*>& groups);

/** Draws one group's box, accent bar and caption. */
void paintGroup(juce::Graphics& g, const EngineGroup& group, juce::Colour engineAccent);
} // namespace EngineStrip
} // namespace brm
