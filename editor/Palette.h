/*
 * Holds the shared colours as inline constants, so each including source file uses the same
 * objects, plus a lookup from band index to colour. Values are written as 0xAARRGGBB, and most are
 * opaque.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace brm
{
/** The editor's fixed colour table; every component draws with these. */
namespace Palette
{
inline const juce::Colour background { 0xFF0B0D14 };
inline const juce::Colour panel { 0xFF13161F };
inline const juce::Colour control { 0xFF1B1F2C };
inline const juce::Colour track { 0xFF242838 };
inline const juce::Colour outline { 0xFF323850 };
inline const juce::Colour grid { 0xFF4A5270 };
inline const juce::Colour textFaint { 0xFF5A6480 };
inline const juce::Colour textDim { 0xFF8A95B8 };
inline const juce::Colour text { 0xFFE8EDF8 };
inline const juce::Colour textBright { 0xFFCAD2E8 };
inline const juce::Colour accent { 0xFFFFDF5E };
inline const juce::Colour accentDark { 0xFF8C7A33 };
inline const juce::Colour positive { 0xFF4AE080 };
inline const juce::Colour negative { 0xFFE05A4A };
inline const juce::Colour spectrum { 0xFF4499DD };
// Alpha 0x22 is 34 of 255, about 13 % opaque, so what is drawn beneath shows through.
inline const juce::Colour spectrumFill { 0x221E6AAA };
// The RGB of textBright at alpha 0x10, about 6 %; change the two together to keep them matched.
inline const juce::Colour textBrightWash { 0x10CAD2E8 };
inline const juce::Colour bandLow { 0xFF6F9FCC };
inline const juce::Colour bandMid { 0xFFD08A5E };
inline const juce::Colour bandHigh { 0xFF7FBFA6 };

/** Band colours by band index 0..2 (LOW, MID, HIGH). */
inline juce::Colour bandColour(int band)
{
    switch (band)
    {
        case 0:
            return bandLow;
        case 1:
            return bandMid;
        // Also catches any index outside 0..2, so a colour is always returned.
        default:
            return bandHigh;
    }
}
} // namespace Palette
} // namespace brm
