/*
 * Builds the plug-in window and keeps it in step with the processor. All knob cells for all
 * engines are created at the start; changing the engine only shows, hides and lays out the ones
 * needed. User actions write to parameters or to the processor's program, and a timer compares the
 * current engine, program and sync state with what was last shown, so changes from the host arrive
 * the same way. Children live in an unscaled content component whose transform carries the window
 * size. The groups must exist before the first sizing, because resized lays them out.
 */
#include "editor/KettleburnEditor.h"

#include "dsp/FloatCompare.h"
#include "editor/EditorFonts.h"
#include "editor/EditorLayout.h"
#include "editor/EditorScale.h"
#include "editor/Logo.h"
#include "editor/Palette.h"
#include "editor/PresetBrowserRules.h"
#include "editor/ToggleStyle.h"
#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"
#include "plugin/KettleburnProcessor.h"
#include "update/EditorSizeFile.h"

#ifndef KETTLEBURN_VERSION_STRING
 #define KETTLEBURN_VERSION_STRING "1.2.0"
#endif

namespace brm
{
namespace
{
constexpr int kDisplayTimerMs = 33;
constexpr float kEqGainRangeDb = 18.0f;
constexpr int kTabRadioGroup = 4711;
constexpr float kDimmedAlpha = 0.35f;
// Must match the position of the Size entry in the list passed to settingsOverlay.init.
constexpr int kSizeRow = 1; // in the settings overlay, below the lookahead
namespace layout = editor_layout;

/** Parameters that the SYNC toggle replaces by the note length, per engine. No engine has one yet. */
const std::array<std::vector<const char*>, kNumEngines> kRateParameterIds {};

} // namespace

KettleburnEditor::KettleburnEditor(KettleburnProcessor& p)
    : AudioProcessorEditor(p), processorRef(p), eqDisplay(p.getView(), p.parameters, 1, kEqGainRangeDb),
      gainMeter(p.getView()), sidePanel(p.parameters), gateScope(&p.getView(), &p.parameters),
      cornerLayer(&p.updateNoticeDismissed)
{
    eqDisplay.startTimer(kDisplayTimerMs);
    // The meter reacts to no clicks, so they pass through to what lies behind it.
    gainMeter.setInterceptsMouseClicks(false, false);
    gainMeter.startTimer(kDisplayTimerMs);
    gateScope.setScopeColour(Palette::accent);

    setLookAndFeel(&lookAndFeel);
    logo = createLogo();

    setUpEngineSelector();

    const auto saved = brm::savedEditorSizePercent();
    // A saved size counts as the user's choice only if it is one of the offered percentages;
    // otherwise the default applies and the host's scale may still change it.
    sizeChosenByUser = saved.has_value() && editor_scale::isSizeChoice(*saved);
    sizePercent = sizeChosenByUser ? *saved : editor_scale::kDefaultPercent;

    juce::StringArray sizeTexts;
    for (int percent : editor_scale::kSizePercents)
        sizeTexts.add(juce::String(percent) + "%");
    // Lookahead is tied to a parameter, whereas Size is a matter of this window and works through
    // a start index and a callback. The callback's index is a position in kSizePercents, so
    // sizeTexts has to keep that order.
    settingsOverlay.init(
        processorRef.parameters,
        { { "Lookahead",
            "lookahead",
            { "Off", "1 ms", "2 ms" },
            "Lets the engine hear each hit 1 or 2 ms early, so attack cuts and gates catch the very "
            "start of the hit. Adds that much latency (your DAW compensates)." },
          { "Size",
            {},
            sizeTexts,
            "Size of this window; every editor you open from now on uses it.",
            editor_scale::sizeChoiceIndex(sizePercent),
            [this](int index) { chooseSizePercent(editor_scale::kSizePercents[static_cast<size_t>(index)]); } } },
        KETTLEBURN_VERSION_STRING);

    setUpPresetBrowser();

    content.addAndMakeVisible(eqDisplay);
    content.addAndMakeVisible(gainMeter);
    // Brings the display to the band the side panel starts with; from then on, selecting a band in
    // the display changes the panel.
    eqDisplay.setSelectedBand(sidePanel.getSelectedBand());
    eqDisplay.onBandSelected = [this](int band) { sidePanel.setSelectedBand(band); };

    buildEngineStrip();
    setUpSyncButton();
    setUpSidePanel();
    setUpTabs();
    startUpdateBadge();

    // Children added later lie on top, so the hidden overlay covers the controls and the corner
    // layer covers the overlay. showPanel raises them in the same order.
    content.addChildComponent(settingsOverlay);
    cornerLayer.repaint();
    content.addAndMakeVisible(cornerLayer);

    // Setting the size calls resized, which needs the groups, the sync table and the placed
    // children, so this follows all the other set-up.
    setUpSizing();
    // Called directly so that engine, colours and preset name are right when the window opens, not
    // one tick later.
    timerCallback();
    startTimer(kTimerMs);
}

KettleburnEditor::~KettleburnEditor()
{
    // Timers stop before anything is taken apart. The look and feel objects are then detached,
    // because JUCE requires that no component still uses one when it is destroyed.
    stopTimer();
    cornerLayer.stopTimer();
    engineSelector.setLookAndFeel(nullptr);
    presetSelector.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

void KettleburnEditor::setUpSizing()
{
    // The content passes clicks on its own area to the editor, which owns the title hot spot.
    content.setInterceptsMouseClicks(false, true);
    addAndMakeVisible(content);

    setResizable(true, false);
    // The limits are the smallest and largest offered sizes. Dragging may stop anywhere between
    // them, with the proportions held by the line below.
    setResizeLimits(kWidth * editor_scale::kSmallestPercent / 100, kHeight * editor_scale::kSmallestPercent / 100,
                    kWidth * editor_scale::kLargestPercent / 100, kHeight * editor_scale::kLargestPercent / 100);
    getConstrainer()->setFixedAspectRatio(static_cast<double>(kWidth) / kHeight);
    applySizePercent(sizePercent);
}

// Sets the size without saving it or marking it as chosen, so start-up and the host's scale can
// use it too. Percentages that are not offered are ignored.
void KettleburnEditor::applySizePercent(int percent)
{
    if (! editor_scale::isSizeChoice(percent))
        return;
    sizePercent = percent;
    // Updates the overlay's box silently; a notification would come back through chooseSizePercent
    // and store a size that the user did not pick.
    settingsOverlay.getRowBox(kSizeRow).setSelectedItemIndex(editor_scale::sizeChoiceIndex(percent),
                                                             juce::dontSendNotification);
    setSize(kWidth * percent / 100, kHeight * percent / 100);
}

void KettleburnEditor::chooseSizePercent(int percent)
{
    if (! editor_scale::isSizeChoice(percent))
        return;
    // From here on setScaleFactor leaves this window alone, and the saved value does the same for
    // editors opened later.
    sizeChosenByUser = true;
    brm::saveEditorSizePercent(percent);
    applySizePercent(percent);
}

void KettleburnEditor::setScaleFactor(float newScale)
{
    // The user's own size takes precedence over the scale the host reports.
    if (sizeChosenByUser)
        return;
    applySizePercent(editor_scale::nearestSizePercent(newScale));
    // The VST3 wrapper puts the editor back to its previous bounds right after telling it the
    // scale; the new size then follows once the wrapper is done.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<KettleburnEditor>(this)] {
        // The editor may be closed before the message runs, hence the safe pointer. sizePercent is
        // read at that moment, so a size chosen in the meantime is kept.
        if (safe != nullptr)
            safe->applySizePercent(safe->sizePercent);
    });
}

void KettleburnEditor::setUpEngineSelector()
{
    // Drum Slam is listed first, so an item's position differs from its engine number. The item id
    // carries the engine as engine + 1, because a combo box uses id 0 for no selection. The loop
    // stops at drumSlam, so it relies on that being the last engine.
    const int drumSlam = static_cast<int>(EngineId::drumSlam);
    engineSelector.addItem(kEngineTable[static_cast<size_t>(drumSlam)].name, drumSlam + 1);
    for (int engine = 0; engine < drumSlam; ++engine)
        engineSelector.addItem(kEngineTable[static_cast<size_t>(engine)].name, engine + 1);
    engineSelector.setTooltip("Transient / dynamics engine");
    content.addAndMakeVisible(engineSelector);

    engineAttachment = std::make_unique<juce::ParameterAttachment>(
        *processorRef.parameters.getParameter("engine"),
        [this](float value) { engineSelector.setSelectedId(juce::roundToInt(value) + 1, juce::dontSendNotification); },
        processorRef.parameters.undoManager);
    engineAttachment->sendInitialUpdate();
    engineSelector.onChange = [this] {
        const int id = engineSelector.getSelectedId();
        // Id 0 means that nothing is selected and must not become engine -1. The attachment takes
        // the plain engine number, not a value from 0 to 1.
        if (id > 0)
            engineAttachment->setValueAsCompleteGesture(static_cast<float>(id - 1));
    };

    enginePrevButton.onClick = [this] { stepEngine(-1); };
    engineNextButton.onClick = [this] { stepEngine(1); };
    enginePrevButton.setTooltip("Previous engine");
    engineNextButton.setTooltip("Next engine");
    content.addAndMakeVisible(enginePrevButton);
    content.addAndMakeVisible(engineNextButton);

    // The two selectors have look and feel objects of their own, so their popup menus can differ
    // in colour. Both are detached again in the destructor.
    engineSelector.setLookAndFeel(&engineLookAndFeel);
    engineSelector.setColour(juce::ComboBox::textColourId, Palette::accent);
    engineLookAndFeel.setColour(juce::PopupMenu::textColourId, Palette::accent);
    engineLookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFFFE683));
    engineLookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, Palette::accent.withAlpha(0.12f));

    presetSelector.setLookAndFeel(&presetLookAndFeel);
    presetSelector.setColour(juce::ComboBox::textColourId, Palette::text);
    presetLookAndFeel.setColour(juce::PopupMenu::textColourId, Palette::text);
    presetLookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    presetLookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::white.withAlpha(0.1f));
}

void KettleburnEditor::setUpPresetBrowser()
{
    presetSelector.setTextWhenNothingSelected("PRESETS");
    presetSelector.onChange = [this] {
        const int id = presetSelector.getSelectedId();
        // Item ids are preset index + 1, as rebuildPresetMenu assigns them. The displayed name is
        // not set here; the timer does that once the processor reports the program.
        if (id >= 1)
            processorRef.setCurrentProgram(id - 1);
    };
    content.addAndMakeVisible(presetSelector);

    presetPrevButton.onClick = [this] { stepPreset(-1); };
    presetNextButton.onClick = [this] { stepPreset(1); };
    presetPrevButton.setTooltip("Previous preset for this engine");
    presetNextButton.setTooltip("Next preset for this engine");
    content.addAndMakeVisible(presetPrevButton);
    content.addAndMakeVisible(presetNextButton);
    rebuildPresetMenu();
}

// Creates the shared OUTPUT group first and then the groups of each engine. groupsByEngine and
// syncGroupByEngine hold indices into groups, so the order of groups must not change afterwards.
void KettleburnEditor::buildEngineStrip()
{
    auto output = std::make_unique<EngineGroup>();
    output->caption = "OUTPUT";
    output->engine = -1;
    for (const auto& [id, label] : { std::pair { "width", "WIDTH" }, { "mix", "MIX" }, { "output", "OUTPUT" } })
    {
        output->cells.push_back(std::make_unique<KnobCell>(processorRef.parameters, id, label));
        content.addAndMakeVisible(*output->cells.back());
    }
    groups.push_back(std::move(output));
    constexpr int kOutputGroup = 0;

    // Each engine number also indexes enginePages(), which has sixteen entries, so kNumEngines
    // must not exceed that.
    for (int engine = 0; engine < kNumEngines; ++engine)
    {
        const auto e = static_cast<size_t>(engine);
        syncGroupByEngine[e] = -1;
        const auto& page = enginePages()[e];
        for (const auto* list : { &page.first, &page.second })
        {
            for (const auto& entry : *list)
            {
                auto group = std::make_unique<EngineGroup>();
                group->caption = entry.caption;
                group->engine = engine;
                // The index this group gets when it is pushed at the end of the loop body; nothing
                // else may be added to groups in between.
                const int index = static_cast<int>(groups.size());
                for (const auto& cellEntry : entry.cells)
                {
                    group->cells.push_back(
                        std::make_unique<KnobCell>(processorRef.parameters, cellEntry.parameterId, cellEntry.label));
                    // Added hidden; applyEngine shows the cells of the engine in use.
                    content.addChildComponent(*group->cells.back());
                    if (group->cells.back()->parameterId == "syncNote")
                        syncGroupByEngine[e] = index;
                }
                groupsByEngine[e].push_back(index);
                groups.push_back(std::move(group));
            }
        }
        // OUTPUT comes last in each engine's list and therefore stands at the right end of the
        // strip, although it is group 0.
        groupsByEngine[e].push_back(kOutputGroup);
    }

    for (auto& group : groups)
    {
        for (auto& cell : group->cells)
        {
            cell->minWidth = KnobCell::kDefaultMinWidth;
            // These lists hold plain pointers to cells owned by the groups, so they stay valid as
            // long as the groups keep their cells.
            if (cell->parameterId == "syncNote")
                syncNoteCells.push_back(cell.get());
            if (group->engine >= 0)
                for (const char* rateId : kRateParameterIds[static_cast<size_t>(group->engine)])
                    if (cell->parameterId == rateId)
                        rateCells.push_back(cell.get());
        }
    }
}

void KettleburnEditor::setUpSyncButton()
{
    markAsToggle(syncButton);
    syncButton.setTooltip("Lock the rate to the host tempo");
    syncAttachment = std::make_unique<juce::ButtonParameterAttachment>(*processorRef.parameters.getParameter("sync"),
                                                                       syncButton, processorRef.parameters.undoManager);
    // Gives immediate feedback on a click. A change from the host is noticed by the timer, which
    // compares the button with syncShown.
    syncButton.onClick = [this] { updateSyncDimming(); };
    content.addChildComponent(syncButton);
    updateSyncDimming();
}

void KettleburnEditor::setUpSidePanel()
{
    content.addAndMakeVisible(sidePanel);
    content.addChildComponent(gateScope);
}

void KettleburnEditor::setUpTabs()
{
    for (auto* tab : { &eqTabButton, &gateTabButton })
    {
        markAsToggle(*tab);
        // The shared radio group switches one tab off when the other is turned on.
        tab->setRadioGroupId(kTabRadioGroup);
        setOnColours(*tab, Palette::text);
        content.addAndMakeVisible(*tab);
    }
    // Matches the starting state, in which the EQ display is visible and the gate scope was added
    // hidden, so showPanel need not run here.
    eqTabButton.setToggleState(true, juce::dontSendNotification);
    eqTabButton.onClick = [this] { showPanel(false); };
    gateTabButton.onClick = [this] { showPanel(true); };
    eqTabButton.setTooltip("Show the wet EQ");
    gateTabButton.setTooltip("Show the input gate");
}

void KettleburnEditor::startUpdateBadge()
{
    brm::rel::pollUpdateCheck();
    cornerLayer.reevaluate();
    cornerLayer.refreshMouseHandling();
    cornerLayer.startTimer(CornerLayer::kIdleTimerMs);
}

juce::String KettleburnEditor::presetDisplayText(int presetIndex)
{
    return preset_browser::displayText(factoryPresets(), presetIndex);
}

// Steps through the items as listed, not by engine number, so one step forward from Drum Slam
// leads to engine 0.
void KettleburnEditor::stepEngine(int delta)
{
    const int n = engineSelector.getNumItems();
    if (n == 0)
        return;
    const int i = engineSelector.getSelectedItemIndex();
    // Wraps at both ends: with 16 items, stepping back from 0 gives (16 - 1) % 16 = 15. Without a
    // selection, the step starts as if from the first item.
    const int index = (((i < 0 ? n : n + i) + delta) % n + n) % n;
    // Notifies at once, so that onChange passes the new engine to the parameter.
    engineSelector.setSelectedId(engineSelector.getItemId(index), juce::sendNotificationSync);
}

void KettleburnEditor::stepPreset(int delta)
{
    const auto list = preset_browser::presetsOfEngine(factoryPresets(), processorRef.currentEngineIndex());
    const int next = preset_browser::steppedPreset(list, processorRef.currentProgram.load(), delta);
    // A negative result means there is no preset to go to. The selector itself is left to the
    // timer.
    if (next >= 0)
        processorRef.setCurrentProgram(next);
}

// Fills the preset selector with the current engine's presets, grouped under headings. Clearing
// also drops the selection, so the name has to be shown again afterwards; timerCallback sees to
// that.
void KettleburnEditor::rebuildPresetMenu()
{
    const int engine = processorRef.currentEngineIndex();
    presetMenuEngine = engine;
    presetSelector.clear(juce::dontSendNotification);

    const auto& presets = factoryPresets();
    for (const auto& head : preset_browser::menuOfEngine(presets, engine))
    {
        juce::PopupMenu headMenu;
        // The row is an index into the whole preset list, not into this engine's part, so id - 1
        // is directly the program number.
        for (const int row : head.presets)
            headMenu.addItem(row + 1, presets[static_cast<size_t>(row)].name);
        for (const auto& sub : head.subs)
        {
            juce::PopupMenu subMenu;
            for (const int row : sub.presets)
                subMenu.addItem(row + 1, presets[static_cast<size_t>(row)].name);
            headMenu.addSubMenu(sub.name, subMenu);
        }
        // The menu is handed over by value, so its items and submenus must be complete by this
        // point.
        presetSelector.getRootMenu()->addSubMenu(head.name, headMenu);
    }
}

// Shows which control sets the rate: with sync on, the rate knobs are dimmed and the note cells
// are clear; with sync off it is the reverse. Dimmed cells are not disabled here.
void KettleburnEditor::updateSyncDimming()
{
    syncShown = syncButton.getToggleState();
    auto setAlphaIfChanged = [](KnobCell* cell, float alpha) {
        if (! exactlyEqual(cell->getAlpha(), alpha))
            cell->setAlpha(alpha);
    };
    for (auto* cell : rateCells)
        setAlphaIfChanged(cell, syncShown ? kDimmedAlpha : 1.0f);
    for (auto* cell : syncNoteCells)
        setAlphaIfChanged(cell, syncShown ? 1.0f : kDimmedAlpha);
}

void KettleburnEditor::showPanel(bool gate)
{
    sidePanel.showGate(gate);
    eqDisplay.setVisible(! gate);
    gateScope.setVisible(gate);

    // Raised one after the other, so the last ends on top: tabs, then settings, then the corner
    // layer. The argument false leaves the keyboard focus where it is.
    eqTabButton.toFront(false);
    gateTabButton.toFront(false);
    settingsOverlay.toFront(false);
    cornerLayer.toFront(false);
    repaint();
}

// Expects lastEngine to hold the new engine already, because the call to resized picks the groups
// through it. The engine must be a valid index, as the sync table is read without a limit.
void KettleburnEditor::applyEngine(int engine)
{
    for (auto& group : groups)
    {
        // Engine -1 marks the OUTPUT group, which stays visible for every engine.
        const bool shown = group->engine == -1 || group->engine == engine;
        for (auto& cell : group->cells)
            cell->setVisible(shown);
    }
    syncButton.setVisible(syncGroupByEngine[static_cast<size_t>(engine)] >= 0);
    // The window size has not changed, so JUCE would not call this by itself, yet the strip now
    // holds different cells.
    resized();

    engineAccent = juce::Colour(kEngineTable[static_cast<size_t>(juce::jlimit(0, kNumEngines - 1, engine))].accentArgb);
    // Colours the hidden cells as well, which is harmless because this runs again at the next
    // engine change.
    for (auto& group : groups)
        for (auto& cell : group->cells)
            cell->setValueColour(engineAccent);
    setOnColours(syncButton, engineAccent);
    repaint();
}

void KettleburnEditor::showCurrentProgram(int engine)
{
    const int program = processorRef.currentProgram.load();
    // Leaves the selector untouched while the program stays the same, instead of rewriting it on
    // each tick.
    if (program == lastProgram)
        return;
    lastProgram = program;

    const auto& presets = factoryPresets();
    // The program may belong to another engine, for instance after the user changed only the
    // engine. Its id is then not in this menu, so no name is shown.
    const bool ofThisEngine = program >= 0 && program < static_cast<int>(presets.size())
                              && presets[static_cast<size_t>(program)].engine == engine;
    if (ofThisEngine)
    {
        presetSelector.setSelectedId(program + 1, juce::dontSendNotification);
        // Set after the selection, because the selection alone would show the bare item name.
        presetSelector.setText(presetDisplayText(program), juce::dontSendNotification);
    }
    else
    {
        // With an empty text the selector shows its PRESETS caption.
        presetSelector.setText({}, juce::dontSendNotification);
    }
}

void KettleburnEditor::timerCallback()
{
    const int engine = processorRef.currentEngineIndex();
    if (engine != lastEngine)
    {
        // Stored before applyEngine, which lays out the strip for lastEngine.
        lastEngine = engine;
        applyEngine(engine);
    }
    if (syncButton.getToggleState() != syncShown)
        updateSyncDimming();
    if (engine != presetMenuEngine)
    {
        rebuildPresetMenu();
        // The rebuilt menu has lost its selection. As -2 is no preset index, the comparison in
        // showCurrentProgram fails and the name is written again, even if the program is
        // unchanged.
        lastProgram = -2;
    }
    showCurrentProgram(engine);
    sidePanel.updateTypeButtons();
}

std::vector<EngineGroup*> KettleburnEditor::currentGroups()
{
    // Before the first timer callback no engine has been recorded, yet the initial sizing already
    // needs one.
    const int engine = lastEngine >= 0 ? lastEngine : processorRef.currentEngineIndex();
    std::vector<EngineGroup*> shown;
    for (int index : groupsByEngine[static_cast<size_t>(engine)])
        shown.push_back(groups[static_cast<size_t>(index)].get());
    return shown;
}

void KettleburnEditor::resized()
{
    // Hosts that resize by dragging set any size the constrainer allows; the content follows it.
    contentScale = static_cast<float>(getWidth()) / static_cast<float>(kWidth);
    content.setTransform(juce::AffineTransform::scale(contentScale));
    content.setBounds(0, 0, kWidth, kHeight);

    // Places an arrow, a selector and an arrow in a row and returns the right edge of the last
    // one, from which the preset controls are then positioned.
    auto placeBetweenArrows = [](int x, juce::Button& previous, juce::Component& selector, int selectorWidth,
                                 juce::Button& next) {
        const int y = layout::kHeaderControlY, h = layout::kHeaderControlHeight;
        previous.setBounds(x, y, layout::kArrowWidth, h);
        x += layout::kArrowWidth + layout::kArrowGap;
        selector.setBounds(x, y, selectorWidth, h);
        x += selectorWidth + layout::kArrowGap;
        next.setBounds(x, y, layout::kArrowWidth, h);
        return x + layout::kArrowWidth;
    };
    const int engineControlsEnd = placeBetweenArrows(layout::kEngineControlsX, enginePrevButton, engineSelector,
                                                     layout::kEngineSelectorWidth, engineNextButton);
    placeBetweenArrows(engineControlsEnd + layout::kControlsGap, presetPrevButton, presetSelector,
                       layout::kPresetSelectorWidth, presetNextButton);

    settingsOverlay.setBounds(content.getLocalBounds());
    eqDisplay.setBounds(layout::display());
    gainMeter.setBounds(layout::meter());
    sidePanel.setBounds(layout::sidePanel());
    // Both occupy the same place; showPanel makes one of them visible.
    gateScope.setBounds(eqDisplay.getBounds());
    cornerLayer.setBounds(content.getLocalBounds());
    cornerLayer.setAnchor(eqDisplay.getBounds());
    eqTabButton.setBounds(eqDisplay.getX() + layout::kEqTabOffset, layout::kTabY, layout::kEqTabWidth,
                          layout::kTabHeight);
    gateTabButton.setBounds(eqDisplay.getX() + layout::kGateTabOffset, layout::kTabY, layout::kGateTabWidth,
                            layout::kTabHeight);

    // Must precede the sync button, whose position comes from the area this call stores in the
    // group.
    EngineStrip::layout(currentGroups());
    const int engine = lastEngine >= 0 ? lastEngine : processorRef.currentEngineIndex();
    if (const int syncGroup = syncGroupByEngine[static_cast<size_t>(engine)]; syncGroup >= 0)
    {
        const auto& area = groups[static_cast<size_t>(syncGroup)]->area;
        // Ends 14 pixels from the group's right edge, as 72 - 58 = 14, level with the caption.
        syncButton.setBounds(area.getRight() - 72, area.getY() + 8, 58, 18);
    }
}

void KettleburnEditor::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);
    // The background is painted by the editor, not by the content, so it needs the same transform
    // to line up with the children.
    g.addTransform(content.getTransform());

    g.setColour(Palette::panel);
    g.fillRect(layout::header());
    g.setColour(engineAccent.withAlpha(juce::uint8(0x99)));
    g.fillRoundedRectangle(static_cast<float>(layout::kAccentBarX), 6.0f, 3.0f, 40.0f, 1.5f);
    g.setColour(Palette::outline);
    g.fillRect(0, layout::kHeaderHeight - 1, kWidth, 1);

    if (logo != nullptr)
        logo->drawWithin(g, layout::logoArea(), juce::RectanglePlacement::centred, titleHovered ? 1.0f : 0.85f);

    const auto titleFont = editorFont(20.0f, true);
    g.setFont(titleFont);
    // The name is drawn in two colours, so the second part starts where the measured first part
    // ends.
    const int kettleWidth = textWidthCeil(titleFont, "Kettle");
    g.setColour(Palette::text);
    g.drawText("Kettle", layout::kTitleX, 0, kettleWidth + 2, layout::kHeaderHeight, juce::Justification::centredLeft,
               false);
    g.setColour(engineAccent);
    g.drawText("burn", layout::kTitleX + kettleWidth, 0, 80, layout::kHeaderHeight, juce::Justification::centredLeft,
               false);

    g.setColour(Palette::outline);
    g.fillRect(0, layout::kStripTop, kWidth, 1);

    // The same selection as in applyEngine. The areas of the other engines' groups may be empty or
    // date from an earlier layout.
    for (const auto& group : groups)
        if (group->engine == -1 || group->engine == lastEngine)
            EngineStrip::paintGroup(g, *group, engineAccent);
}

juce::Point<int> KettleburnEditor::contentPosition(const juce::MouseEvent& e)
{
    // Undoes the content's scaling: at 150 percent, the editor point (300, 30) becomes (200, 20),
    // which can be compared with the unscaled hot spot.
    return content.getLocalPoint(this, e.position).roundToInt();
}

void KettleburnEditor::mouseMove(const juce::MouseEvent& e)
{
    const bool hovered = e.originalComponent == this && titleHotSpot.contains(contentPosition(e));
    // Mouse moves arrive often; the cursor and the logo are refreshed only when the pointer enters
    // or leaves the title.
    if (hovered == titleHovered)
        return;
    titleHovered = hovered;
    setMouseCursor(hovered ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // The hot spot is in content units, so the content is asked to repaint and converts the area
    // itself.
    content.repaint(titleHotSpot);
}

void KettleburnEditor::mouseExit(const juce::MouseEvent&)
{
    // Also needed when the pointer goes straight from the title to a child or out of the window,
    // where no further mouseMove reaches the editor.
    if (! titleHovered)
        return;
    titleHovered = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    content.repaint(titleHotSpot);
}

void KettleburnEditor::mouseDown(const juce::MouseEvent& e)
{
    // Clicks on the title reach the editor because the content lets those on its own area through;
    // a click on a child control has another original component and is ignored.
    if (e.mods.isLeftButtonDown() && e.originalComponent == this && titleHotSpot.contains(contentPosition(e)))
        settingsOverlay.setVisible(! settingsOverlay.isVisible());
}
} // namespace brm
