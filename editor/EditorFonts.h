#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace brm
{
// JUCE 8 builds fonts from FontOptions and measures text through GlyphArrangement; JUCE 7
// has neither. These two helpers are the only places the editor constructs or measures a font.

/** The default typeface at the given height, plain or bold. */
inline juce::Font editorFont(float height, bool bold = false)
{
    const int style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, style));
#else
    return juce::Font(height, style);
#endif
}

/** Width of a single line of text in the font, in pixels. */
inline float textWidth(const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth(font, text);
#else
    return font.getStringWidthFloat(text);
#endif
}

/** Width of a single line of text rounded up to whole pixels. */
inline int textWidthCeil(const juce::Font& font, const juce::String& text)
{
    return static_cast<int>(std::ceil(textWidth(font, text)));
}
} // namespace brm
