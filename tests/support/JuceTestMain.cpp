// One JUCE GUI initialiser for the whole run: processors and editors need the message
// manager, and tearing it down once at the end keeps JUCE's leak checks quiet.

#include "update/UpdateTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Every editor a test opens polls for updates: keep it off the network and the user's files.
    brm::update_test::installQuietSeams();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    brm::update_test::quietUserFolder().deleteRecursively();
    return result;
}
