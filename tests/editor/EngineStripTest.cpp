/*
 * Checks which knob groups an engine shows and where the strip places them. expectedStrip works
 * out the layout separately, from measured text to final rectangles, and is compared with the
 * positions the editor gives its groups and cells. The fixture tests go through a live editor and
 * its real engine pages, so an engine must be selected before its bounds are read. The plain tests
 * call EngineStrip::layout directly on small made-up groups, to reach cases such as few cells,
 * very long labels and ties.
 */
#include "EditorTestSupport.h"

#include "editor/EditorFonts.h"
#include "editor/EnginePages.h"
#include "parameters/EngineTable.h"

namespace brm
{
using editor_test::EditorFixture;

namespace
{
using Rect = juce::Rectangle<int>;

/** The strip a group list should get, worked out from the layout rules on their own. */
struct ExpectedStrip
{
    // Both lists follow the order of the groups passed in, and cellBounds[g][c] belongs to cell c
    // of group g. All rectangles share the 920-wide coordinates, so cells are not relative to
    // their group.
    std::vector<Rect> groupAreas;
    std::vector<std::vector<Rect>> cellBounds;
    // One size for the whole strip, set by its narrowest cell.
    int knobSize = 0;
    int width = 0;
};

/** The read-out font: the slider text box is a plain JUCE label of height 15. */
juce::Font readoutFont() { return editorFont(15.0f); }
// Measures both the cell labels and the group captions.
juce::Font captionFont() { return editorFont(12.0f, true); }

// The width a cell asks for: the widest of its minimum, its label and its read-out texts, plus 8.
// An unknown parameter ID has no read-outs, which leaves the minimum and the label.
int measured(const KnobCell& cell, juce::AudioProcessorValueTreeState& parameters)
{
    int widest = std::max(cell.minWidth, textWidthCeil(captionFont(), cell.label.getText()));
    if (auto* parameter = parameters.getParameter(cell.parameterId))
    {
        for (int i = 0; i <= 40; ++i)
        {
            // 41 evenly spaced positions from 0 to 1, both ends included, stand for the whole
            // range; a longer text that occurs only between two of them is not seen.
            const float value = parameter->convertFrom0to1(static_cast<float>(i) / 40.0f);
            widest = std::max(widest, textWidthCeil(readoutFont(), KnobCell::valueText(*parameter, value)));
        }
    }
    return widest + 8;
}

// Works in a fixed order: measure, widen to the captions, shrink or grow to the strip's width,
// choose the knob size, then place. Each group needs at least one cell, because the caption loop
// writes to the first cell.
ExpectedStrip expectedStrip(const std::vector<const EngineGroup*>& groups,
                            juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<std::vector<int>> widths;
    for (const auto* group : groups)
    {
        std::vector<int> w;
        for (const auto& cell : group->cells)
            w.push_back(measured(*cell, parameters));
        const int captionWidth = textWidthCeil(captionFont(), group->caption) + 10;
        int sum = 0;
        for (int x : w)
            sum += x;
        // A caption wider than its cells hands out the missing pixels one by one from the left,
        // starting over after the last cell. Cells of 60 and 60 under a caption of 125 become 63
        // and 62.
        for (size_t i = 0; sum < captionWidth; i = (i + 1) % w.size(), ++sum)
            ++w[i];
        widths.push_back(w);
    }

    // Each group adds 16 of padding and each gap 6, so each group after the first costs 22. The
    // first group's 16 is already taken off the limit: 912 - 16 = 896.
    const int n = static_cast<int>(groups.size());
    int total = 0;
    for (const auto& w : widths)
        for (int x : w)
            total += x;
    // Too wide: the widest cell (first on ties) gives up a pixel until the strip fits.
    for (int excess = total + 22 * (n - 1) - 896; excess > 0; --excess)
    {
        // The strict comparison keeps the first of equal cells. With widths 120 and 118 and an
        // excess of 3, the first cell goes to 119, 118 and then, on the tie, 117.
        int bestGroup = 0, bestCell = 0;
        for (size_t g = 0; g < widths.size(); ++g)
            for (size_t c = 0; c < widths[g].size(); ++c)
                if (widths[g][c] > widths[size_t(bestGroup)][size_t(bestCell)])
                    bestGroup = int(g), bestCell = int(c);
        --widths[size_t(bestGroup)][size_t(bestCell)];
    }
    // total still holds the widths from before any shrinking, so after a shrink the slack is
    // negative and this loop does not run. Otherwise the narrowest cell, the first on ties, gains
    // one pixel per round.
    for (int slack = 896 - (total + 22 * (n - 1)); slack >= 1; --slack)
    {
        int bestGroup = -1, bestCell = -1;
        for (size_t g = 0; g < widths.size(); ++g)
            for (size_t c = 0; c < widths[g].size(); ++c)
                if (widths[g][c] < 110 && (bestGroup < 0 || widths[g][c] < widths[size_t(bestGroup)][size_t(bestCell)]))
                    bestGroup = int(g), bestCell = int(c);
        // All cells have reached 110 or were wider from the start; the rest of the slack stays
        // unused and the strip ends up narrower than 912.
        if (bestGroup < 0)
            break;
        ++widths[size_t(bestGroup)][size_t(bestCell)];
    }

    ExpectedStrip strip;
    strip.knobSize = 84;
    for (const auto& w : widths)
        for (int x : w)
            strip.knobSize = std::min(strip.knobSize, x - 10);
    // The narrowest cell less 10, kept within limits: 68 gives 58, 110 gives 100 and is cut to 84,
    // and 60 gives 50 and is raised to 52.
    strip.knobSize = juce::jlimit(52, 84, strip.knobSize);

    // Gaps, cells and padding together: two groups with cells adding up to 110 and 220 take 6 +
    // 330 + 32 = 368.
    strip.width = 6 * (n - 1);
    for (const auto& w : widths)
        for (int x : w)
            strip.width += x;
    strip.width += 16 * n;

    // Integer division, so an odd leftover pixel goes to the right. A width of 368 starts at 276.
    int x = (920 - strip.width) / 2;
    for (const auto& w : widths)
    {
        int groupWidth = 16;
        for (int cw : w)
            groupWidth += cw;
        strip.groupAreas.push_back({ x, 356, groupWidth, 160 });
        std::vector<Rect> cells;
        // Half of the group's 16 padding lies on each side of its cells. They start 26 below the
        // group's top and end at 508, 8 above its bottom at 516.
        int cx = x + 8;
        for (int cw : w)
        {
            cells.push_back({ cx, 382, cw, 126 });
            cx += cw;
        }
        strip.cellBounds.push_back(cells);
        x += groupWidth + 6;
    }
    return strip;
}

// The pointers are borrowed from the editor and keep the order of getGroupsForEngine, which the
// tests rely on for comparing by index.
std::vector<const EngineGroup*> groupsOf(KettleburnEditor& editor, int engine)
{
    std::vector<const EngineGroup*> shown;
    for (int index : editor.getGroupsForEngine(engine))
        shown.push_back(editor.getGroups()[static_cast<size_t>(index)].get());
    return shown;
}

/** A group of unattached cells, for layouts no engine page produces. */
std::unique_ptr<EngineGroup> syntheticGroup(juce::AudioProcessorValueTreeState& parameters, const juce::String& caption,
                                            const juce::StringArray& labels)
{
    auto group = std::make_unique<EngineGroup>();
    group->caption = caption;
    group->engine = 0;
    // With an ID that matches no parameter there are no read-out texts, so the label and the
    // minimum width alone decide how wide a cell wants to be.
    for (const auto& label : labels)
        group->cells.push_back(std::make_unique<KnobCell>(parameters, "noSuchParameter", label));
    return group;
}
} // namespace

using EngineStripLayout = EditorFixture;

TEST_F(EngineStripLayout, EveryEngineListsItsPageGroupsThenTheOutputGroup)
{
    const auto& groups = editor->getGroups();
    ASSERT_EQ(groups[0]->caption, "OUTPUT");
    // -1 marks a group that belongs to no single engine. It is stored first but shown last, after
    // the engine's own groups.
    EXPECT_EQ(groups[0]->engine, -1);
    ASSERT_EQ(groups[0]->cells.size(), 3u);
    EXPECT_EQ(groups[0]->cells[0]->parameterId, "width");
    EXPECT_EQ(groups[0]->cells[1]->parameterId, "mix");
    EXPECT_EQ(groups[0]->cells[2]->parameterId, "output");

    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        const auto& page = enginePages()[static_cast<size_t>(engine)];
        const auto shown = groupsOf(*editor, engine);
        // The extra one is the shared output group. Stopping on a mismatch keeps the indexing
        // below within range.
        ASSERT_EQ(shown.size(), page.first.size() + page.second.size() + 1) << engine;
        EXPECT_EQ(shown.back(), groups[0].get());
        // Runs on across both lists without a reset, so the groups of the second list must follow
        // those of the first.
        size_t i = 0;
        for (const auto* list : { &page.first, &page.second })
            for (const auto& entry : *list)
            {
                EXPECT_EQ(shown[i]->caption, entry.caption);
                EXPECT_EQ(shown[i]->engine, engine);
                ASSERT_EQ(shown[i]->cells.size(), entry.cells.size());
                for (size_t c = 0; c < entry.cells.size(); ++c)
                {
                    EXPECT_EQ(shown[i]->cells[c]->parameterId, entry.cells[c].parameterId);
                    EXPECT_EQ(shown[i]->cells[c]->label.getText(), entry.cells[c].label);
                    EXPECT_NE(shown[i]->cells[c]->attachment, nullptr) << entry.cells[c].parameterId << " exists";
                }
                ++i;
            }
    }
}

// Works in both directions: a page may hold only its engine's parameters, each once, and a
// parameter of that engine found in the processor must be on the page.
TEST_F(EngineStripLayout, PagesUseEveryEngineParameterOnce)
{
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        const juce::String prefix = kEngineTable[static_cast<size_t>(engine)].prefix;
        juce::StringArray onPage;
        const auto& page = enginePages()[static_cast<size_t>(engine)];
        for (const auto* list : { &page.first, &page.second })
            for (const auto& entry : *list)
                for (const auto& cell : entry.cells)
                {
                    EXPECT_TRUE(juce::String(cell.parameterId).startsWith(prefix)) << cell.parameterId;
                    EXPECT_FALSE(onPage.contains(cell.parameterId)) << cell.parameterId << " twice";
                    onPage.add(cell.parameterId);
                }
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged == nullptr)
                continue;
            const auto id = ranged->getParameterID();
            // The prefix alone is not enough, since another ID could begin with the same letters.
            // An engine parameter also has a capital as its third character, so an ID such as
            // "width" is never counted. The length test comes first to keep id[2] in range.
            const bool isEngineParameter = id.startsWith(prefix) && id.length() > 2
                                           && juce::CharacterFunctions::isUpperCase(id[2]);
            if (isEngineParameter)
            {
                EXPECT_TRUE(onPage.contains(id)) << id << " has no knob";
            }
        }
    }
}

TEST_F(EngineStripLayout, CellWidthsKnobSizeAndOffsetFollowTheRules)
{
    using E = EngineId;
    for (auto id : { E::classic, E::multiband, E::vcaPunch, E::gateShaper, E::fetFeedback, E::drumSlam })
    {
        const int engine = static_cast<int>(id);
        // Must come before any bounds are read: the output group is shared by the pages, so its
        // position fits only the engine laid out last.
        selectEngine(engine);
        const auto groups = groupsOf(*editor, engine);
        const auto expected = expectedStrip(groups, processor.parameters);
        const auto name = kEngineTable[static_cast<size_t>(engine)].name;

        EXPECT_LE(expected.width, 912) << name;
        for (size_t g = 0; g < groups.size(); ++g)
        {
            EXPECT_EQ(groups[g]->area, expected.groupAreas[g]) << name << " group " << groups[g]->caption;
            for (size_t c = 0; c < groups[g]->cells.size(); ++c)
            {
                const auto& cell = *groups[g]->cells[c];
                EXPECT_EQ(cell.getBounds(), expected.cellBounds[g][c]) << name << " " << cell.parameterId;
                EXPECT_EQ(cell.knobSize, expected.knobSize) << name << " " << cell.parameterId;
            }
        }
        const auto& first = groups.front()->area;
        const auto& last = groups.back()->area;
        // Measured from the outer edges of the first and last group, which also catches a gap of
        // the wrong size between them.
        EXPECT_EQ(last.getRight() - first.getX(), expected.width) << name;
        EXPECT_EQ(first.getX(), (920 - expected.width) / 2) << name << " is centred";
    }
}

TEST_F(EngineStripLayout, FullPagesFillTheStripTo912Pixels)
{
    // Every shipped page has enough cells that the slack runs out before any cell reaches 110,
    // and the pages whose labels measure wider than the window are narrowed to fit.
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        selectEngine(engine);
        const auto groups = groupsOf(*editor, engine);
        EXPECT_EQ(groups.back()->area.getRight() - groups.front()->area.getX(), 912) << engine;
        // (920 - 912) / 2 = 4 on each side.
        EXPECT_EQ(groups.front()->area.getX(), 4) << engine;
    }
}

TEST(EngineStrip, FewCellsStopGrowingAt110AndStayCentred)
{
    // Declared before the groups so that it outlives them; their cells are built on its
    // parameters.
    KettleburnProcessor processor;
    auto a = syntheticGroup(processor.parameters, "A", { "ONE" });
    auto b = syntheticGroup(processor.parameters, "B", { "TWO", "THREE" });
    EngineStrip::layout({ a.get(), b.get() });

    for (const auto* group : { a.get(), b.get() })
        for (const auto& cell : group->cells)
        {
            EXPECT_EQ(cell->getWidth(), 110);
            EXPECT_EQ(cell->knobSize, 84) << "cell width - 10 is above the 84 cap";
        }
    // 126 + 236 + 6 = 368, so the first group starts at 276 and the second 126 + 6 = 132 further
    // on, at 408. Its second cell starts at 408 + 8 + 110 = 526.
    const int width = (110 + 16) + (220 + 16) + 6;
    EXPECT_EQ(a->area, Rect((920 - width) / 2, 356, 126, 160));
    EXPECT_EQ(b->area, Rect((920 - width) / 2 + 132, 356, 236, 160));
    EXPECT_EQ(b->cells[1]->getBounds(), Rect(b->area.getX() + 8 + 110, 382, 110, 126));
}

TEST(EngineStrip, WideCellsKeepTheirMeasuredWidth)
{
    KettleburnProcessor processor;
    const juce::String longLabel = "A LABEL FAR WIDER THAN THE CAP";
    auto group = syntheticGroup(processor.parameters, "G", { longLabel, "X" });
    EngineStrip::layout({ group.get() });
    const int measuredWidth = textWidthCeil(captionFont(), longLabel) + 8;
    ASSERT_GT(measuredWidth, 110);
    // A cell already above 110 gets none of the slack, and the strip is far from full, so nothing
    // is taken from it either. The short one still grows to the cap.
    EXPECT_EQ(group->cells[0]->getWidth(), measuredWidth);
    EXPECT_EQ(group->cells[1]->getWidth(), 110);
}

TEST(EngineStrip, CaptionWiderThanItsCellsWidensThemInTurn)
{
    KettleburnProcessor processor;
    const juce::String caption = "A CAPTION FAR TOO LONG FOR ONLY TWO SMALL KNOBS";
    auto group = syntheticGroup(processor.parameters, caption, { "X", "Y" });
    EngineStrip::layout({ group.get() });
    const int captionWidth = textWidthCeil(captionFont(), caption) + 10;
    // Above 220 the two evenly widened cells are both at least 110, as in 221 = 111 + 110, so the
    // slack cannot hide how the caption shared out its pixels.
    ASSERT_GT(captionWidth, 220) << "wide enough that the slack leaves the cells alone";
    const int w0 = group->cells[0]->getWidth();
    const int w1 = group->cells[1]->getWidth();
    EXPECT_EQ(w0 + w1, captionWidth);
    // The turn starts at the first cell, so an odd pixel goes there.
    EXPECT_TRUE(w0 == w1 || w0 == w1 + 1) << w0 << " " << w1;
}

TEST(EngineStrip, NarrowestCellTakesTheSlackFirstAndTheFirstWinsTies)
{
    KettleburnProcessor processor;
    // Fill the strip with cells of the minimum width so the slack runs out before 110.
    std::vector<std::unique_ptr<EngineGroup>> owned;
    // Borrowed pointers for the layout call; owned keeps the groups alive until the test ends.
    std::vector<EngineGroup*> groups;
    juce::StringArray labels;
    for (int i = 0; i < 13; ++i)
        labels.add("K");
    owned.push_back(syntheticGroup(processor.parameters, "G", labels));
    groups.push_back(owned.back().get());
    EngineStrip::layout(groups);
    // 13 cells of 60 pixels: slack 896 - 780 = 116 = 8 * 13 + 12, so the first 12 cells get 69.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(groups[0]->cells[size_t(i)]->getWidth(), i < 12 ? 69 : 68) << i;
    // The narrowest cell is the last one, and 68 - 10 = 58. The widths add up to 12 * 69 + 68 =
    // 896, which uses up the slack exactly.
    EXPECT_EQ(groups[0]->cells[0]->knobSize, 58);
}
} // namespace brm
