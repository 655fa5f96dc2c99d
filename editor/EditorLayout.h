#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brm
{
/**
    The editor's fixed layout. Five zones tile the window: the header across the top, the side
    panel, display and meter side by side below it, and the engine strip along the bottom.
    Positions inside the side panel are relative to the panel.
*/
namespace editor_layout
{
constexpr int kWidth = 920;
constexpr int kHeight = 520;

constexpr int kHeaderHeight = 52;
constexpr int kPanelHeight = 300; // side panel, display and meter
constexpr int kSidePanelWidth = 250;
constexpr int kMeterWidth = 46;
constexpr int kDisplayWidth = kWidth - kSidePanelWidth - kMeterWidth;
constexpr int kStripTop = kHeaderHeight + kPanelHeight;

inline juce::Rectangle<int> header() { return { 0, 0, kWidth, kHeaderHeight }; }
inline juce::Rectangle<int> sidePanel() { return { 0, kHeaderHeight, kSidePanelWidth, kPanelHeight }; }
inline juce::Rectangle<int> display() { return { kSidePanelWidth, kHeaderHeight, kDisplayWidth, kPanelHeight }; }
inline juce::Rectangle<int> meter()
{
    return { kSidePanelWidth + kDisplayWidth, kHeaderHeight, kMeterWidth, kPanelHeight };
}
inline juce::Rectangle<int> engineStrip() { return { 0, kStripTop, kWidth, kHeight - kStripTop }; }

// Header: the engine selector and the preset browser, each between its two arrow buttons.
constexpr int kHeaderControlY = 13;
constexpr int kHeaderControlHeight = 26;
constexpr int kArrowWidth = 26;
constexpr int kArrowGap = 4; // between an arrow and its selector
constexpr int kEngineControlsX = 262;
constexpr int kEngineSelectorWidth = 132;
constexpr int kControlsGap = 20; // between the engine selector's controls and the preset browser's
constexpr int kPresetSelectorWidth = 300;
constexpr int kAccentBarX = 4;
constexpr int kTitleX = 116;
inline juce::Rectangle<float> logoArea() { return { 14.0f, 6.0f, 92.0f, 40.0f }; }
inline juce::Rectangle<int> titleHotSpot() { return { 10, 4, 100, 44 }; }

// The EQ / GATE tabs sit on the display's top edge.
constexpr int kTabY = kHeaderHeight + 4;
constexpr int kTabHeight = 18;
constexpr int kEqTabOffset = 72; // from the display's left edge
constexpr int kEqTabWidth = 38;
constexpr int kGateTabOffset = 114;
constexpr int kGateTabWidth = 46;

// Side panel: three rows, each a title, up to two buttons at the top right and three knob cells.
constexpr int kRows = 3;
constexpr int kRowHeight = kPanelHeight / kRows;
constexpr int kRowWidth = kSidePanelWidth - 1; // the panel's last column is its edge line
constexpr int kRowButtonTop = 5;
constexpr int kRowButtonHeight = 20;
constexpr int kOnButtonX = 197;
constexpr int kOnButtonWidth = 44;
constexpr int kTypeButtonWidth = 56;
constexpr int kTypeButtonRightInset = 112; // from the row's right edge
constexpr int kCellX = 8;
constexpr int kCellPitch = 78;
constexpr int kCellTop = 24;
constexpr int kCellWidth = 76;
constexpr int kCellHeight = 74;

inline juce::Rectangle<int> panelRow(int row) { return { 0, kRowHeight * row, kRowWidth, kRowHeight }; }
inline juce::Rectangle<int> onButton(juce::Rectangle<int> row)
{
    return { kOnButtonX, row.getY() + kRowButtonTop, kOnButtonWidth, kRowButtonHeight };
}
inline juce::Rectangle<int> typeButton(juce::Rectangle<int> row)
{
    return { row.getRight() - kTypeButtonRightInset, row.getY() + kRowButtonTop, kTypeButtonWidth, kRowButtonHeight };
}
inline juce::Rectangle<int> rowCell(juce::Rectangle<int> row, int column)
{
    return { kCellX + kCellPitch * column, row.getY() + kCellTop, kCellWidth, kCellHeight };
}
} // namespace editor_layout
} // namespace brm
