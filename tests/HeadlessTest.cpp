// A host with no display (a plug-in scanner, a validator, a build step) creates instances too.
// This program runs on a display that cannot exist (support/NoDisplay.h).

#include "support/NoDisplay.h"
#include "support/TestEnvironment.h"
#include "varrow/platform/ExternalDrag.h"
#include "varrow/platform/FileClipboard.h"

#include <gtest/gtest.h>
#include <cstdlib>

TEST (Headless, AnInstanceWithNoFolderStoredComesAndGoesWithoutAScreen)
{
    quorvel::test::clearHome();   // no recording folder: the instance asks for one

    for (int i = 0; i < 2; ++i)
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        ASSERT_NE (processor, nullptr);
        quorvel::test::runPendingMessages();
    }

    quorvel::test::runPendingMessages();

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
}

TEST (Headless, NeitherADragNorTheClipboardStartsWithoutAScreen)
{
    bool finished = false;
    EXPECT_FALSE (varrow::ExternalDrag::platform().start (juce::StringArray ("/tmp/VA_take.wav"), [&finished] { finished = true; }));
    EXPECT_FALSE (varrow::FileClipboard::platform().copy (juce::File ("/tmp/VA_take.wav")));

    quorvel::test::runPendingMessages();
    EXPECT_FALSE (finished);
}

int main (int argc, char** argv)
{
    setenv ("DISPLAY", quorvel::test::noDisplay, 1);
    quorvel::test::useTemporaryHome();

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    quorvel::test::removeTemporaryHome();
    return result;
}
