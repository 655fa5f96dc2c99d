/*
 * Draws a finished render as a fixed-size PNG with three stacked panels: input level, output level
 * and gain change. writePlot() composes the image under a process-wide lock, then encodes it
 * through a SafeOutputFile, so a failed write leaves no partial picture. The drawing helpers share
 * the Panel type, which maps values to pixels, and one trace column corresponds to one pixel
 * across. Within drawPlot() the order of calls is the stacking order: backgrounds and grids first,
 * then the waveforms, then the input outline.
 */
#include "WaveformPlot.h"

#include "SafeOutputFile.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <mutex>

namespace brm
{
namespace
{
constexpr int kImageWidth = 1600;
constexpr int kImageHeight = 880;
constexpr int kLeft = 90;
constexpr int kRight = 30;
// 1600 - 90 - 30 = 1480 pixels. plotColumns() returns this width, so a trace built with that many
// columns fills the panel exactly.
constexpr int kDataWidth = kImageWidth - kLeft - kRight;
constexpr int kCaptionHeight = 30;
constexpr float kAmplitudeHeadroom = 1.05f;

namespace colours
{
const juce::Colour background { 0xff15171a };
const juce::Colour panel { 0xff1d2025 };
const juce::Colour grid { 0xff2b2f35 };
const juce::Colour zeroLine { 0xff454b54 };
const juce::Colour text { 0xffe6e8eb };
const juce::Colour dimText { 0xff9aa0a8 };
const juce::Colour input { 0xff5fa8e8 };
const juce::Colour output { 0xffffdf5e }; // the plug-in's accent
// The alpha byte 0x80 makes the white about half transparent, so the output stays visible beneath
// the outline.
const juce::Colour ghost { 0x80ffffff };
const juce::Colour cut { 0xffff7a59 };
const juce::Colour boost { 0xff6cd68c };
} // namespace colours

juce::Font plotFont(float height, bool bold = false)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, bold ? juce::Font::bold : juce::Font::plain));
#else
    return juce::Font(height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}

juce::String dbText(double gain, const char* unit = " dBFS")
{
    // The logarithm has no finite value for silence, so zero gets a fixed text.
    if (gain <= 0.0)
        return juce::String("-inf") + unit;
    return juce::String(20.0 * std::log10(gain), 1) + unit;
}

juce::String signedDb(float db)
{
    // Drops a decimal that carries no information: 5.97 lies 0.03 from 6 and prints as "+6 dB",
    // while 5.9 prints as "+5.9 dB".
    const bool whole = std::abs(db - std::round(db)) < 0.05f;
    return (db > 0.0f ? "+" : "") + (whole ? juce::String(juce::roundToInt(db)) : juce::String(db, 1)) + " dB";
}

/** The smallest step of 1, 2 or 5 times a power of ten that gives at most maxTicks ticks. */
double niceTimeStep(double seconds, int maxTicks)
{
    // Candidates are tried in rising order, so the first that fits is the smallest. For 8 seconds
    // and 14 ticks, 0.5 would give 16 intervals and is passed over, and 1 gives 8 and is returned.
    for (double decade = 0.001; decade < 1.0e6; decade *= 10.0)
        for (double factor : { 1.0, 2.0, 5.0 })
            if (seconds / (factor * decade) <= maxTicks)
                return factor * decade;
    return seconds;
}

float niceGainRange(float largestDb)
{
    // A largest change of 0 dB still yields 1, which keeps yOf() from dividing by zero. A change
    // of 7 dB gives a range of 12.
    for (float range : { 1.0f, 2.0f, 3.0f, 6.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f, 72.0f, 96.0f })
        if (largestDb <= range)
            return range;
    // Beyond the table the range is the next multiple of 24: 100 dB gives 120.
    return std::ceil(largestDb / 24.0f) * 24.0f;
}

struct Panel
{
    juce::Rectangle<int> area;
    float scale; // value at the top edge

    float yOf(float value) const
    {
        // Leaves 3 pixels free at the top and bottom edges. In a panel 220 pixels high, half is
        // 107, so a value equal to the scale is drawn 107 pixels above the centre. Pixel rows
        // count downwards, hence the subtraction below.
        const float half = static_cast<float>(area.getHeight()) * 0.5f - 3.0f;
        return static_cast<float>(area.getCentreY()) - value / scale * half;
    }
    float xOf(int column) const { return static_cast<float>(area.getX() + column); }
};

void drawPanelBackground(juce::Graphics& g, const Panel& panel)
{
    g.setColour(colours::panel);
    g.fillRect(panel.area);
}

/** Lines at full scale and every 6 dB from it that fit, labelled in dBFS, on both halves. */
void drawLevelGrid(juce::Graphics& g, const Panel& panel)
{
    // Each 6 dB step down roughly halves the distance from the centre, so lines crowd together
    // near it. With a scale of 1.05 and a height of 220, 0 dB lies about 102 pixels out, -6 dB 51
    // and -12 dB 26; -18 dB would lie at 13 and is left out.
    constexpr float kMinLineSpacingPx = 16.0f;
    g.setFont(plotFont(13.0f));
    const float centre = static_cast<float>(panel.area.getCentreY());
    // Starts far beyond any real offset so that the first line that fits passes the spacing test.
    float lastOffset = 1.0e9f;
    for (int db = 36; db >= -36; db -= 6)
    {
        const float offset = centre - panel.yOf(juce::Decibels::decibelsToGain(static_cast<float>(db)));
        // Skips lines outside the panel, too near the centre line, or too near the line drawn
        // before. The loop must run from loud to quiet for the last comparison to be positive.
        if (offset > centre - static_cast<float>(panel.area.getY()) || offset < kMinLineSpacingPx
            || lastOffset - offset < kMinLineSpacingPx)
            continue;
        lastOffset = offset;
        const auto label = db == 0 ? juce::String("0 dBFS") : (db > 0 ? "+" : "") + juce::String(db);
        for (const float y : { centre - offset, centre + offset })
        {
            g.setColour(colours::grid);
            g.drawHorizontalLine(juce::roundToInt(y), static_cast<float>(panel.area.getX()),
                                 static_cast<float>(panel.area.getRight()));
            g.setColour(colours::dimText);
            g.drawText(label, 0, juce::roundToInt(y) - 8, kLeft - 8, 16, juce::Justification::centredRight);
        }
    }
    g.setColour(colours::zeroLine);
    g.drawHorizontalLine(panel.area.getCentreY(), static_cast<float>(panel.area.getX()),
                         static_cast<float>(panel.area.getRight()));
}

/** Peak extent of each column in a dim shade, its RMS in the full colour. */
template <typename Extremes>
void drawWaveform(juce::Graphics& g, const Panel& panel, const PlotTrace& trace, juce::Colour colour, Extremes extremes)
{
    for (int c = 0; c < static_cast<int>(trace.columns.size()); ++c)
    {
        float low = 0.0f, high = 0.0f;
        double rms = 0.0;
        // The callable picks input or output data; when it returns false the column stays blank
        // instead of showing silence.
        if (! extremes(trace.columns[static_cast<size_t>(c)], low, high, rms))
            continue;
        const float x = panel.xOf(c);
        const float top = panel.yOf(high), bottom = panel.yOf(low);
        g.setColour(colour.withAlpha(0.45f));
        // At least one pixel high, so that digital silence still shows as a thin line.
        g.fillRect(x, top, 1.0f, std::max(1.0f, bottom - top));
        // RMS has no sign, so it is mirrored around the centre line.
        const float rmsTop = panel.yOf(static_cast<float>(rms)), rmsBottom = panel.yOf(static_cast<float>(-rms));
        g.setColour(colour);
        g.fillRect(x, rmsTop, 1.0f, std::max(1.0f, rmsBottom - rmsTop));
    }
}

bool inputExtremes(const PlotTrace::Column& c, float& low, float& high, double& rms)
{
    // An empty column has no extremes to show, and the mean below would divide by zero.
    if (c.inputCount == 0)
        return false;
    low = c.inputMin, high = c.inputMax, rms = std::sqrt(c.inputSquares / c.inputCount);
    return true;
}

bool outputExtremes(const PlotTrace::Column& c, float& low, float& high, double& rms)
{
    if (c.outputCount == 0)
        return false;
    low = c.outputMin, high = c.outputMax, rms = std::sqrt(c.outputSquares / c.outputCount);
    return true;
}

/** The input's peak outline over the output, so changes stand out. */
void drawInputOutline(juce::Graphics& g, const Panel& panel, const PlotTrace& trace)
{
    juce::Path top, bottom;
    bool started = false;
    for (int c = 0; c < static_cast<int>(trace.columns.size()); ++c)
    {
        const auto& column = trace.columns[static_cast<size_t>(c)];
        if (column.inputCount == 0)
        {
            // Ends the current stretch, so that the next column with input begins a new subpath
            // and no line is drawn across the gap.
            started = false;
            continue;
        }
        // Half a pixel to the right is the middle of the one-pixel bar drawn for the same column.
        const float x = panel.xOf(c) + 0.5f;
        if (! started)
        {
            top.startNewSubPath(x, panel.yOf(column.inputMax));
            bottom.startNewSubPath(x, panel.yOf(column.inputMin));
            started = true;
        }
        else
        {
            top.lineTo(x, panel.yOf(column.inputMax));
            bottom.lineTo(x, panel.yOf(column.inputMin));
        }
    }
    g.setColour(colours::ghost);
    g.strokePath(top, juce::PathStrokeType(1.0f));
    g.strokePath(bottom, juce::PathStrokeType(1.0f));
}

void drawGainChange(juce::Graphics& g, const Panel& panel, const PlotTrace& trace)
{
    g.setFont(plotFont(13.0f));
    // Zero is missing here because its line and label are drawn after the bars, which would
    // otherwise cover the line.
    for (float fraction : { 1.0f, 0.5f, -0.5f, -1.0f })
    {
        const float db = fraction * panel.scale;
        const float y = panel.yOf(db);
        g.setColour(colours::grid);
        g.drawHorizontalLine(juce::roundToInt(y), static_cast<float>(panel.area.getX()),
                             static_cast<float>(panel.area.getRight()));
        g.setColour(colours::dimText);
        g.drawText(signedDb(db), 0, juce::roundToInt(y) - 8, kLeft - 8, 16, juce::Justification::centredRight);
    }
    const float zero = panel.yOf(0.0f);
    for (int c = 0; c < static_cast<int>(trace.columns.size()); ++c)
    {
        const auto& column = trace.columns[static_cast<size_t>(c)];
        if (! column.hasGain)
            continue;
        const float x = panel.xOf(c);
        // One column can hold both directions: a minimum of -3 dB and a maximum of +2 dB give a
        // bar down and a bar up from the zero line.
        if (column.gainMinDb < 0.0f)
        {
            g.setColour(colours::cut);
            // Clamped to the scale, so that a column beyond the chosen range stays inside the
            // panel.
            g.fillRect(x, zero, 1.0f, std::max(1.0f, panel.yOf(std::max(column.gainMinDb, -panel.scale)) - zero));
        }
        if (column.gainMaxDb > 0.0f)
        {
            const float top = panel.yOf(std::min(column.gainMaxDb, panel.scale));
            g.setColour(colours::boost);
            g.fillRect(x, top, 1.0f, std::max(1.0f, zero - top));
        }
    }
    g.setColour(colours::zeroLine);
    g.drawHorizontalLine(juce::roundToInt(zero), static_cast<float>(panel.area.getX()),
                         static_cast<float>(panel.area.getRight()));
    g.setColour(colours::dimText);
    g.drawText("0 dB", 0, juce::roundToInt(zero) - 8, kLeft - 8, 16, juce::Justification::centredRight);
}

void drawTimeAxis(juce::Graphics& g, const std::vector<Panel>& panels, double seconds)
{
    // Written as a negation so that NaN returns here as well as zero and negative lengths.
    if (! (seconds > 0.0))
        return;
    const double step = niceTimeStep(seconds, 14);
    // Just enough decimals to tell ticks apart: a step of 0.5 needs 1 and a step of 0.05 needs 2.
    // The small subtraction keeps a step of 0.1 at 1 decimal when its logarithm comes out a hair
    // beyond -1.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1.0e-9));
    const auto& last = panels.back().area;
    g.setFont(plotFont(13.0f));
    // The tolerance keeps a tick at the very end, which accumulated rounding in t could push past
    // the length.
    for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
    {
        const float x = static_cast<float>(kLeft) + static_cast<float>(t / seconds) * kDataWidth;
        g.setColour(colours::grid);
        for (const auto& panel : panels)
            g.drawVerticalLine(juce::roundToInt(x), static_cast<float>(panel.area.getY()),
                               static_cast<float>(panel.area.getBottom()));
        g.setColour(colours::dimText);
        g.drawText(juce::String(t, decimals) + " s", juce::roundToInt(x) - 40, last.getBottom() + 6, 80, 16,
                   juce::Justification::centred);
    }
}

void drawCaption(juce::Graphics& g, juce::Rectangle<int> row, const juce::String& name, juce::Colour colour,
                 const juce::String& detail)
{
    g.setColour(colour);
    g.setFont(plotFont(16.0f, true));
    // The name and the detail share one row from opposite sides, so a long detail text could run
    // into the name.
    g.drawText(name, row, juce::Justification::centredLeft);
    g.setColour(colours::dimText);
    g.setFont(plotFont(14.0f));
    g.drawText(detail, row, juce::Justification::centredRight);
}

juce::String levelsText(const LevelStats& stats)
{
    return "peak " + dbText(stats.peak) + "   RMS " + dbText(stats.rms());
}

juce::Image drawPlot(const PlotTrace& trace, const PlotCaption& caption)
{
    const auto& result = *caption.result;
    // The software image type keeps the pixels in ordinary memory, independent of the platform's
    // native image type.
    juce::Image image(juce::Image::RGB, kImageWidth, kImageHeight, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(colours::background);

    // Header: what was rendered and how.
    g.setColour(colours::text);
    g.setFont(plotFont(24.0f, true));
    // A plain char literal is taken as ASCII by juce::String, so the middle dot has to be passed
    // explicitly as UTF-8.
    g.drawText("Kettleburn  " + juce::String(juce::CharPointer_UTF8("\xc2\xb7")) + "  " + caption.title, kLeft, 14,
               kDataWidth, 30, juce::Justification::centredLeft);
    juce::StringArray details;
    details.add(caption.settings);
    details.add(juce::String(result.sampleRate, 0) + " Hz " + (result.inputChannels == 1 ? "mono" : "stereo") + " in");
    details.add(juce::String(double(result.outputFrames) / result.sampleRate, 3) + " s");
    details.add(caption.blockSize > 0 ? "block " + juce::String(caption.blockSize) : juce::String("random blocks"));
    details.add("latency " + juce::String(result.latencySamples) + " samples"
                + (result.latencySamples > 0 ? (caption.compensated ? ", compensated" : ", not compensated") : ""));
    g.setColour(colours::dimText);
    g.setFont(plotFont(15.0f));
    g.drawText(details.joinIntoString("   " + juce::String(juce::CharPointer_UTF8("\xc2\xb7")) + "   "), kLeft, 46,
               kDataWidth, 22, juce::Justification::centredLeft);

    // Both level panels share this scale, so their heights can be compared directly. It does not
    // go below full scale, so a quiet render looks quiet.
    const float amplitude = std::max(1.0f, std::max(result.input.peak, result.output.peak)) * kAmplitudeHeadroom;
    // The cut is negated to compare magnitudes: a lowest value of -9 and a highest of 2 give 9,
    // hence a range of 12.
    const float gainRange = niceGainRange(std::max(-result.gainMinDb, result.gainMaxDb));
    // The panels span rows 110 to 330, 370 to 590 and 630 to 830. The gaps hold the captions, and
    // the last 50 rows hold the time labels.
    std::vector<Panel> panels {
        { { kLeft, 80 + kCaptionHeight, kDataWidth, 220 }, amplitude },
        { { kLeft, 80 + 2 * kCaptionHeight + 230, kDataWidth, 220 }, amplitude },
        { { kLeft, 80 + 3 * kCaptionHeight + 460, kDataWidth, 200 }, gainRange },
    };
    for (const auto& panel : panels)
        drawPanelBackground(g, panel);
    // Drawn before the waveforms, so that the vertical lines lie beneath the data.
    drawTimeAxis(g, panels, double(result.outputFrames) / result.sampleRate);

    const auto captionRow = [&](const Panel& panel) {
        // A row 26 pixels high that starts 30 above the panel, which leaves 4 pixels between text
        // and panel.
        return panel.area.withY(panel.area.getY() - kCaptionHeight).withHeight(kCaptionHeight - 4);
    };
    drawCaption(g, captionRow(panels[0]), "Input", colours::input, levelsText(result.input));
    drawLevelGrid(g, panels[0]);
    drawWaveform(g, panels[0], trace, colours::input, inputExtremes);

    drawCaption(g, captionRow(panels[1]), "Output", colours::output,
                "white line: input peak     " + levelsText(result.output));
    drawLevelGrid(g, panels[1]);
    drawWaveform(g, panels[1], trace, colours::output, outputExtremes);
    drawInputOutline(g, panels[1], trace);

    drawCaption(g, captionRow(panels[2]), "Gain change", colours::text,
                "engine meter   lowest " + signedDb(result.gainMinDb) + "   highest " + signedDb(result.gainMaxDb));
    drawGainChange(g, panels[2], trace);
    return image;
}
} // namespace

int plotColumns() { return kDataWidth; }

juce::String writePlot(const PlotTrace& trace, const PlotCaption& caption, const juce::File& file, bool replace)
{
    juce::Image image;
    {
        // Fonts and glyph caches are process-wide: one drawing at a time; the encoding runs in parallel.
        static std::mutex drawing;
        const std::lock_guard<std::mutex> lock(drawing);
        image = drawPlot(trace, caption);
    }
    SafeOutputFile output(file);
    {
        // The inner block destroys the stream before commit(), so a failure in its final flush is
        // known by then.
        auto stream = output.createStream();
        if (stream == nullptr)
            return "cannot write the plot " + file.getFullPathName() + ": " + output.error();
        juce::PNGImageFormat png;
        // If a failed write made the encoder give up, fail() keeps the earlier message, which
        // names the cause on the disk.
        if (! png.writeImageToStream(image, *stream))
            output.fail("the PNG encoder failed");
    }
    if (! output.commit(replace))
        return "cannot write the plot " + file.getFullPathName() + ": " + output.error();
    return {};
}
} // namespace brm
