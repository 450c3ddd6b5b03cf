// Opening, resizing and closing the window while audio plays leaves the sound untouched.

#include "EditorTestSupport.h"
#include "plugin/SettingsOptions.h"
#include "kit/HostileSettings.h"

#include <atomic>
#include <thread>

using editortest::Sandbox;

// One rig plays the noise with no window and gives the reference. A second rig, set up alike,
// plays the same noise on its own thread while this thread opens, resizes, paints and closes
// editors.
TEST (EditorLifecycle, OpenedResizedAndClosed50TimesWhileAudioPlays)
{
    Sandbox sandbox;
    const auto pedal = sandbox.capture ("amps/Pack/drive.nam", 2.0f);
    const auto amp = sandbox.capture ("amps/Pack/amp.nam", 0.5f);

    const auto input = amptest::noise (48000, 7, 0.3f);
    constexpr int block = 128;
    const auto setUp = [&] (amptest::Rig& rig) {
        rig.prepare (48000.0, block);
        ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::pedal, pedal));
        ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, amp));
        rig.set ("delayOn", 1.0f);
        rig.set ("reverbOn", 1.0f);
    };

    amptest::Rig quiet;
    setUp (quiet);
    const auto expected = quiet.run (input, block);

    amptest::Rig busy;
    setUp (busy);
    std::vector<float> played;
    std::atomic<bool> done { false };
    // The audio thread alone writes played, and the test reads it after the join, so the vector
    // needs no lock. done is atomic because both threads use it while the loop runs.
    std::thread audio ([&] {
        played = busy.run (input, block);
        done = true;
    });

    int opened = 0;
    // Both conditions must be met: at least 50 windows, and windows still opening until the last
    // block has been played.
    while (opened < 50 || ! done.load())
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (busy.processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<KestruneEditor*> (editor.get()), nullptr);
        // The last width is the one the state must hold at the end: 777 gives a height of 777 *
        // 400 / 640 = 485 in whole numbers.
        for (int width : { 480, 640, 1000, editor->getConstrainer()->getMaximumWidth(), 777 })
            editor->setSize (width, width * 400 / 640);
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        // createEditorIfNeeded hands back the active editor while there is one, so the processor
        // has to forget this one before it is destroyed and the next pass asks again.
        busy.processor.editorBeingDeleted (editor.get());
        editor.reset();
        ++opened;
    }
    audio.join();

    EXPECT_GE (opened, 50);
    EXPECT_EQ ((int) busy.processor.getStateProperty ("windowWidth"), 777);
    ASSERT_EQ (played.size(), expected.size());
    EXPECT_EQ (played, expected) << "the open window changed the sound";
}

TEST (EditorLifecycle, OpensOverDamagedSettingsFilesAndLeavesThemAlone)
{
    for (const auto& [name, bytes] : hostile::settingsFiles)
    {
        SCOPED_TRACE (name);
        Sandbox sandbox;
        const auto file = settingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        {
            const hostile::Watchdog watchdog ("the effect's editor over a damaged settings file: " + name, 10);
            Window window (sandbox);
            window.editor->tick();
            EXPECT_EQ (MakerLink::site().toString (false), "https://pellatro.com");
            // Choosing a library folder rescans it but does not write over a file it cannot read.
            window.editor->libraryFolderChosen (juce::File (sandbox.library.path().string()));
        }
        // The inner scope has closed the window by now, so a write made on closing would show here
        // too.
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        // The length goes along with the pointer, so zero bytes in the file do not cut the
        // comparison short.
        EXPECT_EQ (std::string (static_cast<const char*> (after.getData()), after.getSize()), bytes);
    }
}
