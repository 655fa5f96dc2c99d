#include "editor/KettleburnEditor.h"

#include "editor/EditorFonts.h"
#include "editor/Logo.h"
#include "editor/Palette.h"
#include "editor/PresetBrowserRules.h"
#include "parameters/EngineTable.h"
#include "parameters/FactoryPresets.h"
#include "plugin/KettleburnProcessor.h"

#ifndef KETTLEBURN_VERSION_STRING
 #define KETTLEBURN_VERSION_STRING "1.2.0"
#endif

namespace
{
constexpr int kDisplayTimerMs = 33;
constexpr float kEqGainRangeDb = 18.0f;
constexpr int kTabRadioGroup = 4711;
constexpr float kDimmedAlpha = 0.35f;
constexpr int kHeaderHeight = 52;
constexpr int kSidePanelWidth = 250;
constexpr int kStripTop = 352;
constexpr int kCellPitch = 78; // side-panel knob columns
constexpr int kSideCellWidth = 76;
constexpr int kSideCellHeight = 74;
constexpr int kSideRowHeight = 100;

/** Parameters that the SYNC toggle replaces by the note length, per engine. No engine has one yet. */
const std::array<std::vector<const char*>, kNumEngines> kRateParameterIds {};

juce::String bandId(int band, const char* suffix)
{
    return "eq" + juce::String(band + 1) + suffix;
}

void markAsToggle(juce::Button& button)
{
    button.setClickingTogglesState(true);
    button.getProperties().set("suppressOnBorder", true);
}

void setOnColours(juce::Button& button, juce::Colour colour)
{
    button.setColour(juce::TextButton::buttonOnColourId, colour);
    button.setColour(juce::TextButton::textColourOnId, colour);
}

void showOnOffText(juce::Button& button)
{
    button.setButtonText(button.getToggleState() ? "ON" : "OFF");
}
} // namespace

KettleburnEditor::KettleburnEditor(KettleburnProcessor& p)
    : AudioProcessorEditor(p),
      processor(p),
      eqDisplay(p.getView(), p.parameters, 1, kEqGainRangeDb),
      gainMeter(p.getView()),
      gateScope(&p.getView(), &p.parameters),
      cornerLayer(&p.updateNoticeDismissed)
{
    eqDisplay.startTimer(kDisplayTimerMs);
    gainMeter.setInterceptsMouseClicks(false, false);
    gainMeter.startTimer(kDisplayTimerMs);
    gateScope.setScopeColour(Palette::accent);

    setLookAndFeel(&lookAndFeel);
    logo = createLogo();

    setUpEngineSelector();

    settingsOverlay.init(processor.parameters,
                         { { "Lookahead", "lookahead", { "Off", "1 ms", "2 ms" },
                             "Lets the engine hear each hit 1 or 2 ms early, so attack cuts and gates catch the very "
                             "start of the hit. Adds that much latency (your DAW compensates)." } },
                         KETTLEBURN_VERSION_STRING);

    setUpPresetBrowser();

    addAndMakeVisible(eqDisplay);
    addAndMakeVisible(gainMeter);
    eqDisplay.setSelectedBand(selectedBand);
    eqDisplay.onBandSelected = [this](int band) {
        selectedBand = band;
        repaint();
    };

    buildEngineStrip();
    setUpSyncButton();
    for (int band = 0; band < 3; ++band)
        setUpBandStrip(band);
    setUpGatePanel();
    setUpTabs();
    startUpdateBadge();

    addChildComponent(settingsOverlay);
    cornerLayer.repaint();
    addAndMakeVisible(cornerLayer);

    setSize(kWidth, kHeight);
    timerCallback();
    startTimer(kTimerMs);
}

KettleburnEditor::~KettleburnEditor()
{
    stopTimer();
    cornerLayer.stopTimer();
    engineSelector.setLookAndFeel(nullptr);
    presetSelector.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

void KettleburnEditor::setUpEngineSelector()
{
    const int drumSlam = static_cast<int>(EngineId::drumSlam);
    engineSelector.addItem(kEngineTable[static_cast<size_t>(drumSlam)].name, drumSlam + 1);
    for (int engine = 0; engine < drumSlam; ++engine)
        engineSelector.addItem(kEngineTable[static_cast<size_t>(engine)].name, engine + 1);
    engineSelector.setTooltip("Transient / dynamics engine");
    addAndMakeVisible(engineSelector);

    engineAttachment = std::make_unique<juce::ParameterAttachment>(
        *processor.parameters.getParameter("engine"),
        [this](float value) { engineSelector.setSelectedId(juce::roundToInt(value) + 1, juce::dontSendNotification); },
        processor.parameters.undoManager);
    engineAttachment->sendInitialUpdate();
    engineSelector.onChange = [this] {
        const int id = engineSelector.getSelectedId();
        if (id > 0)
            engineAttachment->setValueAsCompleteGesture(static_cast<float>(id - 1));
    };

    enginePrevButton.onClick = [this] { stepEngine(-1); };
    engineNextButton.onClick = [this] { stepEngine(1); };
    enginePrevButton.setTooltip("Previous engine");
    engineNextButton.setTooltip("Next engine");
    addAndMakeVisible(enginePrevButton);
    addAndMakeVisible(engineNextButton);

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
        if (id >= 1)
            processor.setCurrentProgram(id - 1);
    };
    addAndMakeVisible(presetSelector);

    presetPrevButton.onClick = [this] { stepPreset(-1); };
    presetNextButton.onClick = [this] { stepPreset(1); };
    presetPrevButton.setTooltip("Previous preset for this engine");
    presetNextButton.setTooltip("Next preset for this engine");
    addAndMakeVisible(presetPrevButton);
    addAndMakeVisible(presetNextButton);
    rebuildPresetMenu();
}

void KettleburnEditor::buildEngineStrip()
{
    auto output = std::make_unique<EngineGroup>();
    output->caption = "OUTPUT";
    output->engine = -1;
    for (const auto& [id, label] : { std::pair { "width", "WIDTH" }, { "mix", "MIX" }, { "output", "OUTPUT" } })
    {
        output->cells.push_back(std::make_unique<KnobCell>(processor.parameters, id, label));
        addAndMakeVisible(*output->cells.back());
    }
    groups.push_back(std::move(output));
    constexpr int kOutputGroup = 0;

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
                const int index = static_cast<int>(groups.size());
                for (const auto& cellEntry : entry.cells)
                {
                    group->cells.push_back(std::make_unique<KnobCell>(processor.parameters, cellEntry.parameterId,
                                                                      cellEntry.label));
                    addChildComponent(*group->cells.back());
                    if (group->cells.back()->parameterId == "syncNote")
                        syncGroupByEngine[e] = index;
                }
                groupsByEngine[e].push_back(index);
                groups.push_back(std::move(group));
            }
        }
        groupsByEngine[e].push_back(kOutputGroup);
    }

    for (auto& group : groups)
    {
        for (auto& cell : group->cells)
        {
            cell->minWidth = KnobCell::kDefaultMinWidth;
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
    syncAttachment = std::make_unique<juce::ButtonParameterAttachment>(*processor.parameters.getParameter("sync"),
                                                                       syncButton, processor.parameters.undoManager);
    syncButton.onClick = [this] { updateSyncDimming(); };
    addChildComponent(syncButton);
    updateSyncDimming();
}

void KettleburnEditor::setUpBandStrip(int band)
{
    auto& strip = bandStrips[static_cast<size_t>(band)];
    auto& parameters = processor.parameters;
    const auto colour = Palette::bandColour(band);

    strip.freqCell = std::make_unique<KnobCell>(parameters, bandId(band, "_freq"), "FREQ");
    strip.gainCell = std::make_unique<KnobCell>(parameters, bandId(band, "_gain"), "GAIN");
    strip.qCell = std::make_unique<KnobCell>(parameters, bandId(band, "_q"), "Q");
    for (auto* cell : { strip.freqCell.get(), strip.gainCell.get(), strip.qCell.get() })
    {
        cell->setValueColour(colour);
        addAndMakeVisible(*cell);
    }

    markAsToggle(strip.onButton);
    setOnColours(strip.onButton, colour);
    strip.onAttachment = std::make_unique<juce::ButtonParameterAttachment>(
        *parameters.getParameter(bandId(band, "_on")), strip.onButton, parameters.undoManager);
    strip.onButton.onClick = [&button = strip.onButton] { showOnOffText(button); };
    showOnOffText(strip.onButton);
    addAndMakeVisible(strip.onButton);

    if (band != 1)
    {
        strip.typeButton.setColour(juce::TextButton::textColourOffId, Palette::text);
        strip.typeButton.onClick = [this, band] {
            auto* type = processor.parameters.getParameter(bandId(band, "_type"));
            type->beginChangeGesture();
            type->setValueNotifyingHost(type->getValue() > 0.5f ? 0.0f : 1.0f);
            type->endChangeGesture();
        };
        addAndMakeVisible(strip.typeButton);
    }
}

void KettleburnEditor::setUpGatePanel()
{
    static const std::array<std::pair<const char*, const char*>, 7> kGateCells { {
        { "gateThreshold", "THRESH" },
        { "gateRange", "RANGE" },
        { "gateRatio", "RATIO" },
        { "gateAttack", "ATTACK" },
        { "gateHold", "HOLD" },
        { "gateRelease", "RELEASE" },
        { "gateClose", "CLOSE" },
    } };
    for (const auto& [id, label] : kGateCells)
    {
        gateCells.push_back(std::make_unique<KnobCell>(processor.parameters, id, label));
        gateCells.back()->setValueColour(Palette::accent);
        addChildComponent(*gateCells.back());
    }

    markAsToggle(gateOnButton);
    setOnColours(gateOnButton, Palette::accent);
    gateOnAttachment = std::make_unique<juce::ButtonParameterAttachment>(
        *processor.parameters.getParameter("gateOn"), gateOnButton, processor.parameters.undoManager);
    gateOnButton.onClick = [this] { showOnOffText(gateOnButton); };
    showOnOffText(gateOnButton);
    gateOnButton.setTooltip("Input gate before the engine: quiets noise, bleed and hum between notes");
    addChildComponent(gateOnButton);
    addChildComponent(gateScope);
}

void KettleburnEditor::setUpTabs()
{
    for (auto* tab : { &eqTabButton, &gateTabButton })
    {
        markAsToggle(*tab);
        tab->setRadioGroupId(kTabRadioGroup);
        setOnColours(*tab, Palette::text);
        addAndMakeVisible(*tab);
    }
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

KnobCell& KettleburnEditor::getBandCell(int band, int column)
{
    auto& strip = bandStrips[static_cast<size_t>(band)];
    return column == 0 ? *strip.freqCell : column == 1 ? *strip.gainCell : *strip.qCell;
}

juce::String KettleburnEditor::presetDisplayText(int presetIndex)
{
    return preset_browser::displayText(factoryPresets(), presetIndex);
}

void KettleburnEditor::stepEngine(int delta)
{
    const int n = engineSelector.getNumItems();
    if (n == 0)
        return;
    const int i = engineSelector.getSelectedItemIndex();
    const int index = (((i < 0 ? n : n + i) + delta) % n + n) % n;
    engineSelector.setSelectedId(engineSelector.getItemId(index), juce::sendNotificationSync);
}

void KettleburnEditor::stepPreset(int delta)
{
    const auto list = preset_browser::presetsOfEngine(factoryPresets(), processor.currentEngineIndex());
    const int next = preset_browser::steppedPreset(list, processor.currentProgram.load(), delta);
    if (next >= 0)
        processor.setCurrentProgram(next);
}

void KettleburnEditor::rebuildPresetMenu()
{
    const int engine = processor.currentEngineIndex();
    presetMenuEngine = engine;
    presetSelector.clear(juce::dontSendNotification);

    const auto& presets = factoryPresets();
    for (const auto& head : preset_browser::menuOfEngine(presets, engine))
    {
        juce::PopupMenu headMenu;
        for (const int row : head.presets)
            headMenu.addItem(row + 1, presets[static_cast<size_t>(row)].name);
        for (const auto& sub : head.subs)
        {
            juce::PopupMenu subMenu;
            for (const int row : sub.presets)
                subMenu.addItem(row + 1, presets[static_cast<size_t>(row)].name);
            headMenu.addSubMenu(sub.name, subMenu);
        }
        presetSelector.getRootMenu()->addSubMenu(head.name, headMenu);
    }
}

void KettleburnEditor::updateSyncDimming()
{
    syncShown = syncButton.getToggleState();
    auto setAlphaIfChanged = [](KnobCell* cell, float alpha) {
        if (cell->getAlpha() != alpha)
            cell->setAlpha(alpha);
    };
    for (auto* cell : rateCells)
        setAlphaIfChanged(cell, syncShown ? kDimmedAlpha : 1.0f);
    for (auto* cell : syncNoteCells)
        setAlphaIfChanged(cell, syncShown ? 1.0f : kDimmedAlpha);
}

void KettleburnEditor::showPanel(bool gate)
{
    showGatePanel = gate;
    for (size_t band = 0; band < bandStrips.size(); ++band)
    {
        auto& strip = bandStrips[band];
        for (auto* cell : { strip.freqCell.get(), strip.gainCell.get(), strip.qCell.get() })
            cell->setVisible(! gate);
        strip.onButton.setVisible(! gate);
        strip.typeButton.setVisible(! gate && band != 1);
    }
    for (auto& cell : gateCells)
        cell->setVisible(gate);
    gateOnButton.setVisible(gate);
    eqDisplay.setVisible(! gate);
    gateScope.setVisible(gate);

    eqTabButton.toFront(false);
    gateTabButton.toFront(false);
    settingsOverlay.toFront(false);
    cornerLayer.toFront(false);
    repaint();
}

void KettleburnEditor::applyEngine(int engine)
{
    for (auto& group : groups)
    {
        const bool shown = group->engine == -1 || group->engine == engine;
        for (auto& cell : group->cells)
            cell->setVisible(shown);
    }
    syncButton.setVisible(syncGroupByEngine[static_cast<size_t>(engine)] >= 0);
    resized();

    engineAccent = juce::Colour(kEngineTable[static_cast<size_t>(juce::jlimit(0, kNumEngines - 1, engine))].accentArgb);
    for (auto& group : groups)
        for (auto& cell : group->cells)
            cell->setValueColour(engineAccent);
    setOnColours(syncButton, engineAccent);
    repaint();
}

void KettleburnEditor::showCurrentProgram(int engine)
{
    const int program = processor.currentProgram.load();
    if (program == lastProgram)
        return;
    lastProgram = program;

    const auto& presets = factoryPresets();
    const bool ofThisEngine = program >= 0 && program < static_cast<int>(presets.size())
                              && presets[static_cast<size_t>(program)].engine == engine;
    if (ofThisEngine)
    {
        presetSelector.setSelectedId(program + 1, juce::dontSendNotification);
        presetSelector.setText(presetDisplayText(program), juce::dontSendNotification);
    }
    else
    {
        presetSelector.setText({}, juce::dontSendNotification);
    }
}

void KettleburnEditor::updateTypeButtons()
{
    for (int band : { 0, 2 })
    {
        auto& button = bandStrips[static_cast<size_t>(band)].typeButton;
        const auto* type = processor.parameters.getRawParameterValue(bandId(band, "_type"));
        const juce::String text = type->load() > 0.5f ? "SHELF" : "BELL";
        if (button.getButtonText() != text)
        {
            button.setButtonText(text);
            button.repaint();
        }
    }
}

void KettleburnEditor::timerCallback()
{
    const int engine = processor.currentEngineIndex();
    if (engine != lastEngine)
    {
        lastEngine = engine;
        applyEngine(engine);
    }
    if (syncButton.getToggleState() != syncShown)
        updateSyncDimming();
    if (engine != presetMenuEngine)
    {
        rebuildPresetMenu();
        lastProgram = -2;
    }
    showCurrentProgram(engine);
    updateTypeButtons();
}

std::vector<EngineGroup*> KettleburnEditor::currentGroups()
{
    const int engine = lastEngine >= 0 ? lastEngine : processor.currentEngineIndex();
    std::vector<EngineGroup*> shown;
    for (int index : groupsByEngine[static_cast<size_t>(engine)])
        shown.push_back(groups[static_cast<size_t>(index)].get());
    return shown;
}

void KettleburnEditor::resized()
{
    enginePrevButton.setBounds(262, 13, 26, 26);
    engineSelector.setBounds(292, 13, 132, 26);
    engineNextButton.setBounds(428, 13, 26, 26);
    presetPrevButton.setBounds(474, 13, 26, 26);
    presetSelector.setBounds(504, 13, 300, 26);
    presetNextButton.setBounds(808, 13, 26, 26);
    settingsOverlay.setBounds(getLocalBounds());
    eqDisplay.setBounds(250, 52, 624, 300);
    gainMeter.setBounds(874, 52, 46, 300);

    for (int b = 0; b < 3; ++b)
    {
        auto& strip = bandStrips[static_cast<size_t>(b)];
        strip.area = { 0, 252 - kSideRowHeight * b, kSidePanelWidth - 1, kSideRowHeight };
        strip.onButton.setBounds(197, 257 - kSideRowHeight * b, 44, 20);
        if (b != 1)
            strip.typeButton.setBounds(strip.area.getRight() - 112, strip.area.getY() + 5, 56, 20);
        int k = 0;
        for (auto* cell : { strip.freqCell.get(), strip.gainCell.get(), strip.qCell.get() })
            cell->setBounds(8 + kCellPitch * k++, strip.area.getY() + 24, kSideCellWidth, kSideCellHeight);
    }

    for (int r = 0; r < 3; ++r)
        gateRowAreas[static_cast<size_t>(r)] = { 0, kHeaderHeight + kSideRowHeight * r, kSidePanelWidth - 1, kSideRowHeight };
    gateOnButton.setBounds(197, 57, 44, 20);
    for (size_t i = 0; i < gateCells.size(); ++i)
    {
        const auto& row = gateRowAreas[i / 3];
        gateCells[i]->setBounds(8 + kCellPitch * static_cast<int>(i % 3), row.getY() + 24, kSideCellWidth, kSideCellHeight);
    }
    gateScope.setBounds(eqDisplay.getBounds());
    cornerLayer.setBounds(getLocalBounds());
    cornerLayer.setAnchor(eqDisplay.getBounds());
    eqTabButton.setBounds(eqDisplay.getX() + 72, 56, 38, 18);
    gateTabButton.setBounds(eqDisplay.getX() + 114, 56, 46, 18);

    EngineStrip::layout(currentGroups());
    const int engine = lastEngine >= 0 ? lastEngine : processor.currentEngineIndex();
    if (const int syncGroup = syncGroupByEngine[static_cast<size_t>(engine)]; syncGroup >= 0)
    {
        const auto& area = groups[static_cast<size_t>(syncGroup)]->area;
        syncButton.setBounds(area.getRight() - 72, area.getY() + 8, 58, 18);
    }
}

void KettleburnEditor::paintSidePanel(juce::Graphics& g)
{
    g.setColour(Palette::panel);
    g.fillRect(0, kHeaderHeight, kSidePanelWidth, 300);
    g.setColour(Palette::outline);
    g.fillRect(kSidePanelWidth - 1, kHeaderHeight, 1, 300);

    const auto titleFont = editorFont(12.0f, true);
    auto drawRowTitle = [&](const juce::Rectangle<int>& area, const juce::String& title, juce::Colour colour) {
        g.setFont(titleFont);
        g.setColour(colour);
        g.drawText(title, area.getX() + 12, area.getY() + 6, 60, 18, juce::Justification::centredLeft, true);
    };
    auto drawSeparatorBelow = [&](const juce::Rectangle<int>& area) {
        g.setColour(Palette::outline);
        g.fillRect(area.getX(), area.getY() + area.getHeight(), area.getWidth(), 1);
    };

    if (showGatePanel)
    {
        static const char* const kTitles[] = { "GATE", "TIME", "" };
        for (int r = 0; r < 3; ++r)
        {
            const auto& area = gateRowAreas[static_cast<size_t>(r)];
            g.setColour(Palette::accent.withAlpha(juce::uint8(0x99)));
            g.fillRect(area.getX(), area.getY() + 6, 3, area.getHeight() - 12);
            drawRowTitle(area, kTitles[r], Palette::accent);
            if (r < 2)
                drawSeparatorBelow(area);
        }
        return;
    }

    static const char* const kBandTitles[] = { "LOW", "MID", "HIGH" };
    for (int b = 0; b < 3; ++b)
    {
        const auto& area = bandStrips[static_cast<size_t>(b)].area;
        const auto colour = Palette::bandColour(b);
        const bool selected = b == selectedBand;
        if (selected)
        {
            g.setColour(colour.withAlpha(juce::uint8(0x12)));
            g.fillRect(area);
        }
        g.setColour(colour.withAlpha(selected ? 0.9f : 0.5f));
        g.fillRect(area.getX(), area.getY() + 6, 3, area.getHeight() - 12);
        drawRowTitle(area, kBandTitles[b], colour);
        if (b > 0)
            drawSeparatorBelow(area);
    }
}

void KettleburnEditor::paint(juce::Graphics& g)
{
    g.fillAll(Palette::background);

    g.setColour(Palette::panel);
    g.fillRect(0, 0, kWidth, kHeaderHeight);
    g.setColour(engineAccent.withAlpha(juce::uint8(0x99)));
    g.fillRoundedRectangle(4.0f, 6.0f, 3.0f, 40.0f, 1.5f);
    g.setColour(Palette::outline);
    g.fillRect(0, kHeaderHeight - 1, kWidth, 1);

    if (logo != nullptr)
        logo->drawWithin(g, { 14.0f, 6.0f, 92.0f, 40.0f }, juce::RectanglePlacement::centred, titleHovered ? 1.0f : 0.85f);

    const auto titleFont = editorFont(20.0f, true);
    g.setFont(titleFont);
    const int kettleWidth = textWidthCeil(titleFont, "Kettle");
    g.setColour(Palette::text);
    g.drawText("Kettle", 116, 0, kettleWidth + 2, kHeaderHeight, juce::Justification::centredLeft, false);
    g.setColour(engineAccent);
    g.drawText("burn", 116 + kettleWidth, 0, 80, kHeaderHeight, juce::Justification::centredLeft, false);

    paintSidePanel(g);

    g.setColour(Palette::outline);
    g.fillRect(0, kStripTop, kWidth, 1);

    for (const auto& group : groups)
        if (group->engine == -1 || group->engine == lastEngine)
            EngineStrip::paintGroup(g, *group, engineAccent);
}

void KettleburnEditor::mouseMove(const juce::MouseEvent& e)
{
    const bool hovered = e.originalComponent == this && titleHotSpot.contains(e.getPosition());
    if (hovered == titleHovered)
        return;
    titleHovered = hovered;
    setMouseCursor(hovered ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint(titleHotSpot);
}

void KettleburnEditor::mouseExit(const juce::MouseEvent&)
{
    if (! titleHovered)
        return;
    titleHovered = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint(titleHotSpot);
}

void KettleburnEditor::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown() && e.originalComponent == this && titleHotSpot.contains(e.getPosition()))
        settingsOverlay.setVisible(! settingsOverlay.isVisible());
}
