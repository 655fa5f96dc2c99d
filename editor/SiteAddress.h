#pragma once

#include <juce_core/juce_core.h>

#ifndef KETTLEBURN_SITE_URL
 #define KETTLEBURN_SITE_URL "https://www.brenmoor.example/"
#endif

namespace brm
{
/** Root address of the maker's web site, ending in a slash; set at configure time. */
inline juce::String siteRoot()
{
    const juce::String root(KETTLEBURN_SITE_URL);
    return root.endsWithChar('/') ? root : root + "/";
}

/** The site address as people read it: no scheme, no trailing slash. */
inline juce::String siteDisplayText()
{
    return siteRoot().fromFirstOccurrenceOf("://", false, false).trimCharactersAtEnd("/");
}
} // namespace brm
