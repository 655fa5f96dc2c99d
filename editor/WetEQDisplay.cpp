/*
 * Draws the combined response of three EQ bands over a live spectrum and lets the mouse edit them.
 * The parameter tree is the one source of band settings: the curve, the handles and the drag label
 * read from it, and mouse edits go back through setParameter. On each timer tick a showing display
 * refreshes, which copies the spectrum, recomputes curve and repaints. curve holds one dB value
 * per pixel column, so resized must size it to the width. Spectrum watching follows whether the
 * component is showing, and the destructor ends it.
 */
#include "editor/WetEQDisplay.h"

#include "dsp/SmoothedBiquad.h"
#include "editor/EditorFonts.h"
#include "editor/Palette.h"

#include <cmath>

namespace brm
{
namespace
{
const float kLogLowEdge = std::log10(40.0f);     // 20 Hz, shifted by the 20 Hz offset of the scale
const float kLogHighEdge = std::log10(20020.0f); // 20 kHz, likewise
constexpr float kFrequencyOffsetHz = 20.0f;
constexpr float kMinFrequencyHz = 20.0f;
constexpr float kMaxFrequencyHz = 20000.0f;
constexpr float kFineDragFactor = 0.1f;
constexpr float kWheelQStep = 0.3f;
constexpr float kMinQ = 0.1f;
constexpr float kMaxQ = 10.0f;
// A band whose gain is closer to 0 dB than this counts as flat and skips the filter design.
constexpr double kFlatGainDb = 1e-4;
constexpr float kGridStepDb = 6.0f;
constexpr float kGridFrequencies[] = { 30, 50, 70, 100, 200, 300, 500, 700, 1000, 2000, 3000, 5000, 7000, 10000 };
constexpr float kDimmedHandleAlpha = 0.35f;

bool isMajorFrequency(float hz) { return hz == 100.0f || hz == 1000.0f || hz == 10000.0f; }

juce::String frequencyLabel(float hz)
{
    return hz < 1000.0f ? juce::String(static_cast<int>(hz)) : juce::String(static_cast<int>(hz / 1000.0f)) + "k";
}
} // namespace

// curve starts with one element because paint uses curve.size() - 1, which would wrap round on an
// empty vector. gainRangeDb must be above 0, since gainToY divides by it. The view and the tree
// are held by pointer and must outlive the display.
WetEQDisplay::WetEQDisplay(const ProcessorView& processorView, juce::AudioProcessorValueTreeState& tree, int band,
                           float gainRangeDb)
    : view(&processorView), parameters(&tree), curve(1, 0.0f), selectedBand(band), gainRange(gainRangeDb)
{}

WetEQDisplay::~WetEQDisplay() { watchSpectrum(false); }

void WetEQDisplay::watchSpectrum(bool shouldWatch)
{
    // The flag pairs each start with one stop, so the timer, the visibility callbacks and the
    // destructor can all call this freely without upsetting the balance.
    if (shouldWatch == watchingSpectrum)
        return;
    watchingSpectrum = shouldWatch;
    if (shouldWatch)
    {
        view->startWatchingSpectrum();
        // Fetches data at once, so a paint before the next tick does not show the spectrum left
        // from the last time the display was watching.
        view->copySpectrum(spectrum);
    }
    else
        view->stopWatchingSpectrum();
}

juce::String WetEQDisplay::bandParameterId(int band, const char* suffix) const
{
    return "eq" + juce::String(band + 1) + suffix;
}

float WetEQDisplay::rawValue(const juce::String& id) const noexcept
{
    const auto* source = parameters->getRawParameterValue(id);
    // An unknown id reads as 0 instead of failing.
    return source != nullptr ? source->load() : 0.0f;
}

void WetEQDisplay::setParameter(const juce::String& id, float value)
{
    if (auto* parameter = parameters->getParameter(id))
    {
        const auto& range = parameter->getNormalisableRange();
        // The value arrives in real units such as Hz or dB. It is snapped to the parameter's legal
        // steps first and then normalised, since the host takes 0 to 1.
        parameter->setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue(value)));
    }
}

void WetEQDisplay::setSelectedBand(int band)
{
    selectedBand = band;
    repaint();
}

float WetEQDisplay::graphHeight() const noexcept { return static_cast<float>(getHeight() - kFrequencyLabelHeight); }

float WetEQDisplay::frequencyToX(float hz) const noexcept
{
    // Logarithmic in hz + 20, which squeezes the lowest octaves compared with a plain log scale.
    // 20 Hz falls at 0 and 20 kHz at the full width; at a width of 600, 1000 Hz gives (3.0086 -
    // 1.6021) / 2.6994 * 600, about 313.
    return (std::log10(hz + kFrequencyOffsetHz) - kLogLowEdge) / (kLogHighEdge - kLogLowEdge)
           * static_cast<float>(getWidth());
}

float WetEQDisplay::xToFrequency(float x) const noexcept
{
    const float w = static_cast<float>(std::max(getWidth(), 1));
    // Inverse of frequencyToX. Left of the component the power can drop below the 20 Hz offset, so
    // the result is held at 1 Hz or more; the width is held at 1 to avoid dividing by zero.
    return std::max(std::pow(10.0f, kLogLowEdge + x / w * (kLogHighEdge - kLogLowEdge)) - kFrequencyOffsetHz, 1.0f);
}

float WetEQDisplay::gainToY(float db) const noexcept
{
    // 0 dB sits at half height and +gainRange at the top. With a range of 18 and a graph 300 high,
    // +6 dB gives (1 - 24 / 36) * 300 = 100, and yToGain(100) returns 6.
    return (1.0f - (gainRange + db) / (2.0f * gainRange)) * graphHeight();
}

float WetEQDisplay::yToGain(float y) const noexcept
{
    return (1.0f - y / graphHeight()) * 2.0f * gainRange - gainRange;
}

juce::Point<float> WetEQDisplay::handlePosition(int band) const noexcept
{
    return { frequencyToX(rawValue(bandParameterId(band, "_freq"))),
             gainToY(rawValue(bandParameterId(band, "_gain"))) };
}

int WetEQDisplay::findBand(juce::Point<float> p) const noexcept
{
    float best = kHandleReach;
    int found = -1;
    for (int band = 0; band < 3; ++band)
    {
        const float d = p.getDistanceFrom(handlePosition(band));
        // best shrinks to the nearest handle so far. On a tie the later band wins, which is also
        // the one paint draws on top. Bands that are switched off can be picked too, and -1 means
        // none is in reach.
        if (d <= best)
        {
            best = d;
            found = band;
        }
    }
    return found;
}

std::complex<double> WetEQDisplay::bandResponse(int type, double freq, double gainDb, double q, double sampleRate,
                                                double evalFreq) noexcept
{
    if (std::abs(gainDb) < kFlatGainDb)
        return 1.0;
    return biquadResponse(designBiquad(type, freq, gainDb, q, sampleRate), evalFreq, sampleRate);
}

void WetEQDisplay::updateCurve()
{
    const auto w = static_cast<float>(std::max(getWidth(), 1));
    for (size_t i = 0; i < curve.size(); ++i)
    {
        // The column is mapped on the offset scale, so 20 Hz has to come off again before
        // evaluation: column 0 gives 40 - 20 = 20 Hz.
        const float fd = std::pow(10.0f, static_cast<float>(i) / w * (kLogHighEdge - kLogLowEdge) + kLogLowEdge);
        std::complex<double> h = 1.0;
        for (int band = 0; band < 3; ++band)
        {
            if (rawValue(bandParameterId(band, "_on")) < 0.5f)
                continue;
            int type = BiquadType::kBell;
            // Only the outer bands can be shelves, low for band 0 and high for band 2; the middle
            // one stays a bell whatever its parameters say.
            if (band != 1 && rawValue(bandParameterId(band, "_type")) > 0.5f)
                type = band == 0 ? BiquadType::kLowShelf : BiquadType::kHighShelf;
            // Bands in series multiply as complex responses, so their dB values add: two bands
            // that each double the level give 4, about 12 dB.
            h *= bandResponse(type, rawValue(bandParameterId(band, "_freq")), rawValue(bandParameterId(band, "_gain")),
                              rawValue(bandParameterId(band, "_q")), kCurveSampleRate, fd - kFrequencyOffsetHz);
        }
        // The tiny offset keeps log10 away from zero and puts the floor at -240 dB.
        curve[i] = static_cast<float>(20.0 * std::log10(std::abs(h) + 1e-12));
    }
}

void WetEQDisplay::refresh()
{
    view->copySpectrum(spectrum);
    updateCurve();
    repaint();
}

void WetEQDisplay::timerCallback()
{
    // Also catches what no callback reports here, such as a minimised window or a hidden parent.
    watchSpectrum(isShowing());
    if (isShowing())
        refresh();
}

void WetEQDisplay::visibilityChanged() { watchSpectrum(isShowing()); }

void WetEQDisplay::parentHierarchyChanged() { watchSpectrum(isShowing()); }

void WetEQDisplay::resized()
{
    curve.assign(static_cast<size_t>(std::max(getWidth(), 1)), 0.0f);
    // Recomputed at once, or the curve would be drawn flat until the next refresh.
    updateCurve();
}

void WetEQDisplay::mouseDown(const juce::MouseEvent& e)
{
    // dragBand stays fixed until mouseUp, even if the pointer passes another handle. The gestures
    // opened below must be closed on the same two parameters.
    dragBand = findBand(e.position);
    if (dragBand < 0)
        return;
    selectedBand = dragBand;
    if (onBandSelected != nullptr)
        onBandSelected(dragBand);
    dragStart = e.position;
    for (const char* suffix : { "_freq", "_gain" })
        if (auto* parameter = parameters->getParameter(bandParameterId(dragBand, suffix)))
            parameter->beginChangeGesture();
    repaint();
}

void WetEQDisplay::mouseDrag(const juce::MouseEvent& e)
{
    if (dragBand < 0)
        return;
    const float k = e.mods.isShiftDown() ? kFineDragFactor : 1.0f;
    // Movement is measured from the press point and not from the previous event, so rounding does
    // not build up over a drag. With Shift a 50 pixel move counts as 5. The new position shows at
    // the next refresh, as nothing here repaints.
    const float x = dragStart.x + (e.position.x - dragStart.x) * k;
    const float y = dragStart.y + (e.position.y - dragStart.y) * k;
    setParameter(bandParameterId(dragBand, "_freq"), juce::jlimit(kMinFrequencyHz, kMaxFrequencyHz, xToFrequency(x)));
    setParameter(bandParameterId(dragBand, "_gain"), juce::jlimit(-gainRange, gainRange, yToGain(y)));
}

void WetEQDisplay::mouseUp(const juce::MouseEvent&)
{
    // A release also arrives after a press that hit no handle; no gesture was opened then, so none
    // is ended.
    if (dragBand >= 0)
        for (const char* suffix : { "_freq", "_gain" })
            if (auto* parameter = parameters->getParameter(bandParameterId(dragBand, suffix)))
                parameter->endChangeGesture();
    dragBand = -1;
    repaint();
}

void WetEQDisplay::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (const int band = findBand(e.position); band >= 0)
        setParameter(bandParameterId(band, "_gain"), 0.0f);
}

void WetEQDisplay::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (const int band = findBand(e.position); band >= 0)
    {
        const auto id = bandParameterId(band, "_q");
        // A deltaY of 0.5 adds 0.15 to Q, and the result is held between 0.1 and 10.
        setParameter(id, juce::jlimit(kMinQ, kMaxQ, rawValue(id) + wheel.deltaY * kWheelQStep));
    }
}

juce::String WetEQDisplay::dragText(float freqHz, float gainDb, float q)
{
    // For example 2500 Hz, 3.5 dB and Q 1 read "2.50 kHz  +3.5 dB  Q 1.00". Below 1 kHz the
    // fraction is cut off, so 999.9 reads as 999 Hz. Negative gains bring their own sign.
    const auto frequency = freqHz >= 1000.0f ? juce::String(freqHz / 1000.0f, 2) + " kHz"
                                             : juce::String(static_cast<int>(freqHz)) + " Hz";
    return frequency + "  " + (gainDb >= 0.0f ? "+" : "") + juce::String(gainDb, 1) + " dB  Q " + juce::String(q, 2);
}

// Paints from back to front: background, grid, spectrum, response curve, handles, drag label and
// title. A step moved earlier would be covered by those after it.
void WetEQDisplay::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto wf = static_cast<float>(w);
    const auto hf = static_cast<float>(h);
    const float graphH = graphHeight();

    g.fillAll(Palette::background);
    g.setGradientFill(
        juce::ColourGradient(Palette::panel.withAlpha(0.4f), 0.0f, 0.0f, Palette::background, 0.0f, hf, false));
    g.fillAll();

    g.setFont(editorFont(11.0f));
    // The 0.01 margin lets the last line at +gainRange through even if repeated float steps land
    // slightly above it. A range of 18 gives seven lines from -18 to +18.
    for (float db = -gainRange; db <= gainRange + 0.01f; db += kGridStepDb)
    {
        const float y = gainToY(db);
        const bool zero = std::abs(db) < 0.01f;
        g.setColour(zero ? Palette::grid.withAlpha(0.5f) : Palette::outline.withAlpha(0.35f));
        g.fillRect(0, static_cast<int>(std::floor(y)), w, 1);
        const int rounded = juce::roundToInt(db);
        g.setColour(Palette::textFaint);
        g.drawText(
            (rounded > 0 ? "+" : "") + juce::String(rounded),
            juce::Rectangle<float>(std::floor(wf - 32.0f), juce::jlimit(0.0f, hf - 28.0f, y - 7.0f), 28.0f, 14.0f),
            juce::Justification::centredRight, false);
    }

    for (float hz : kGridFrequencies)
    {
        const float x = frequencyToX(hz);
        const bool major = isMajorFrequency(hz);
        g.setColour(major ? Palette::grid.withAlpha(0.4f) : Palette::outline.withAlpha(0.25f));
        g.fillRect(static_cast<int>(std::floor(x)), 0, 1, static_cast<int>(graphH));
        g.setColour(major ? Palette::textDim : Palette::textFaint);
        g.drawText(frequencyLabel(hz), juce::Rectangle<float>(x - 16.0f, std::floor(graphH), 32.0f, 14.0f),
                   juce::Justification::centred, false);
    }

    if (! spectrum.empty())
    {
        const int n = static_cast<int>(spectrum.size());
        const float nyquist = static_cast<float>(view->spectrumSampleRate() / 2.0);
        const float rangeDb = view->spectrumRangeDb();
        juce::Path line;
        for (int i = 0; i < w; ++i)
        {
            // The bins are spread evenly from 0 Hz to Nyquist. With 1025 bins and a Nyquist of 24
            // kHz, 1000 Hz falls at 42.67, so the level is taken two thirds of the way from bin 42
            // to bin 43.
            const float bin = std::max(xToFrequency(static_cast<float>(i)), 1.0f) / nyquist * static_cast<float>(n - 1);
            const int k = juce::jlimit(0, n - 1, static_cast<int>(std::floor(bin)));
            // At the last bin next equals k, so their difference is 0 and t has no effect. This
            // covers columns above Nyquist when the sample rate is low.
            const int next = std::min(k + 1, n - 1);
            const float t = bin - static_cast<float>(k);
            const float s = spectrum[static_cast<size_t>(k)]
                            + t * (spectrum[static_cast<size_t>(next)] - spectrum[static_cast<size_t>(k)]);
            // Levels are in dB, with 0 at the top and -rangeDb at the bottom: -30 of a 90 dB range
            // on a graph 300 high gives 100. Louder or quieter values stop at the edges.
            const float y = juce::jlimit(0.0f, graphH, -graphH * s / rangeDb);
            if (i == 0)
                line.startNewSubPath(0.0f, y);
            else
                line.lineTo(static_cast<float>(i), y);
        }
        if (! line.isEmpty())
        {
            // A copy is closed for the fill, so the stroke below follows the spectrum alone and
            // not the sides and bottom.
            auto area = line;
            area.lineTo(wf, graphH);
            area.lineTo(0.0f, graphH);
            area.closeSubPath();
            g.setColour(Palette::spectrumFill);
            g.fillPath(area);
            g.setColour(Palette::spectrum.withAlpha(0.85f));
            g.strokePath(line, juce::PathStrokeType(1.2f));
        }
    }

    {
        juce::Path line;
        for (size_t i = 0; i < curve.size(); ++i)
        {
            const juce::Point<float> p(static_cast<float>(i), juce::jlimit(0.0f, graphH, gainToY(curve[i])));
            if (i == 0)
                line.startNewSubPath(p);
            else
                line.lineTo(p);
        }
        auto area = line;
        // Closes along the 0 dB line and not the bottom edge, so boosts fill downwards to it and
        // cuts fill upwards.
        area.lineTo(static_cast<float>(curve.size() - 1), gainToY(0.0f));
        area.lineTo(0.0f, gainToY(0.0f));
        area.closeSubPath();
        g.setColour(Palette::textBrightWash);
        g.fillPath(area);
        g.setColour(Palette::textBright.withAlpha(0.85f));
        g.strokePath(line, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (int band = 0; band < 3; ++band)
    {
        const auto c = Palette::bandColour(band);
        const bool on = rawValue(bandParameterId(band, "_on")) > 0.5f;
        // A band that is off keeps its handle, dimmed to an alpha of 89 out of 255, so it can
        // still be found and dragged.
        const auto alpha = static_cast<juce::uint8>(on ? 255 : juce::roundToInt(255.0f * kDimmedHandleAlpha));
        const bool selected = band == selectedBand;
        const float r = selected ? 10.0f : 8.0f;
        const auto p = handlePosition(band);
        auto circle = [&p](float radius) {
            return juce::Rectangle<float>(p.x - radius, p.y - radius, 2.0f * radius, 2.0f * radius);
        };

        g.setColour(c.withAlpha(juce::uint8(20)));
        // The glow goes on before the disc that covers its middle: radii 20, 15 and 10 for the
        // selected band, 12 and 8 for the others.
        g.fillEllipse(circle(selected ? r + 10.0f : r + 4.0f));
        if (selected)
        {
            g.setColour(c.withAlpha(juce::uint8(38)));
            g.fillEllipse(circle(r + 5.0f));
        }
        g.setColour(Palette::control.withAlpha(juce::uint8(235)));
        g.fillEllipse(circle(r));
        g.setColour(c.withAlpha(alpha));
        g.drawEllipse(circle(r), selected ? 2.0f : 1.5f);
        g.setColour(c.withAlpha(selected ? alpha : juce::uint8(178)));
        g.setFont(editorFont(9.5f));
        g.drawText(juce::String(band + 1), circle(r), juce::Justification::centred, false);
    }

    if (dragBand >= 0)
    {
        const auto p = handlePosition(dragBand);
        const auto text = dragText(rawValue(bandParameterId(dragBand, "_freq")),
                                   rawValue(bandParameterId(dragBand, "_gain")),
                                   rawValue(bandParameterId(dragBand, "_q")));
        const auto font = editorFont(10.0f);
        const float bw = textWidth(font, text) + 16.0f;
        const float bh = 20.0f;
        // Centred on the handle but kept 4 pixels inside the edges: at a width of 600, a 120 wide
        // label for a handle at 590 starts at 476 instead of 530. The inner max keeps the upper
        // limit from falling below the lower one in a narrow component.
        const float bx = juce::jlimit(4.0f, std::max(4.0f, wf - bw - 4.0f), p.x - bw / 2.0f);
        const float by = juce::jlimit(4.0f, std::max(4.0f, hf - 28.0f), p.y - 30.0f);
        g.setColour(Palette::control.withAlpha(juce::uint8(235)));
        g.fillRoundedRectangle(bx, by, bw, bh, 4.0f);
        g.setColour(Palette::bandColour(dragBand).withAlpha(juce::uint8(204)));
        g.drawRoundedRectangle(bx + 0.5f, by + 0.5f, bw - 1.0f, 19.0f, 4.0f, 1.0f);
        g.setColour(Palette::text);
        g.setFont(font);
        g.drawText(text, juce::Rectangle<float>(bx, by, bw, bh), juce::Justification::centred, false);
    }

    g.setColour(Palette::textFaint);
    g.setFont(editorFont(11.0f));
    g.drawText("WET EQ", juce::Rectangle<float>(8.0f, 6.0f, 80.0f, 14.0f), juce::Justification::centredLeft, false);
}
} // namespace brm
