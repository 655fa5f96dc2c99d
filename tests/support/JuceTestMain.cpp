// One JUCE GUI initialiser for the whole run: processors and editors need the message
// manager, and tearing it down once at the end keeps JUCE's leak checks quiet.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
