#pragma once

#include "update/UpdateCheck.h"

namespace brm
{
namespace update_test
{
/** A per-user folder of the test run's own, holding a fresh fetch stamp, so an editor opened by
    any test never downloads; the address is a closed loopback port in case one ever tries. */
inline juce::File quietUserFolder()
{
    static const juce::File folder = [] {
        auto f = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("kettleburn-tests-" + juce::Uuid().toString());
        f.createDirectory();
        return f;
    }();
    return folder;
}

inline brm::rel::Seams quietSeams()
{
    brm::rel::Seams seams;
    seams.versionsListUrl = "http://127.0.0.1:9/versions.json";
    seams.userFolder = quietUserFolder();
    seams.launchBrowser = [](const juce::String&) {};
    return seams;
}

inline void installQuietSeams()
{
    brm::rel::testing::reset(quietSeams());
    quietUserFolder().getChildFile("rs.dat").replaceWithText(juce::String(juce::Time::currentTimeMillis()));
    quietUserFolder().getChildFile("rv.dat").deleteFile();
}
} // namespace update_test
} // namespace brm
