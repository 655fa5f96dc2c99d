#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brm
{
/** The maker's mark as a drawable: one colour on a 583 x 318 view box. */
std::unique_ptr<juce::Drawable> createLogo();

/** The SVG document the logo is parsed from. */
const char* logoSvgText();
} // namespace brm
