#include "editor/Logo.h"

namespace brm
{
// Two moorland hills under a rising sun, drawn in the accent colour.
const char* logoSvgText()
{
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 583 318" width="583" height="318">
  <g fill="#FFDF5E">
    <path fill-rule="evenodd" d="M 468 30 A 56 56 0 1 1 467.9 30 Z M 468 52 A 34 34 0 1 0 468.1 52 Z"/>
    <path d="M 24 262 L 186 84 L 262 166 L 318 112 L 436 262 Z"/>
    <path d="M 300 262 L 420 170 L 560 262 Z"/>
    <rect x="24" y="276" width="536" height="18" rx="9"/>
  </g>
</svg>)svg";
}

std::unique_ptr<juce::Drawable> createLogo()
{
    if (const auto xml = juce::parseXML(juce::String(logoSvgText())))
        return juce::Drawable::createFromSVG(*xml);
    return nullptr;
}
} // namespace brm
