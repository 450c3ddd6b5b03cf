// Loading files into the capture and cabinet slots: every check with its message, what a load
// changes, captures that misbehave, clearing, and the cabinet reaching the convolution engine.

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/stat.h>

#include "AmpTestSupport.h"
#include "nam/registry.h"

using namespace amptest;
using testing_support::TempFolder;

namespace
{
/** A capture architecture that fails on demand, to show what the slot does when a capture throws
    after it was built. config: { "fail": "process" | "reset" }. */
class FailingModel : public nam::DSP
{
public:
    // One input, one output and 48 kHz pass the slot's channel and rate checks, so a refusal can
    // come only from the throw.
    explicit FailingModel (std::string failIn) : nam::DSP (1, 1, 48000.0), where (std::move (failIn)) {}

    // The load is expected to fail with this text after the file name, so the slot has to run a
    // capture while loading it, before playback can reach it.
    void process (float** input, float** output, int n) override
    {
        if (where == "process")
            throw std::runtime_error ("the capture fell over");
        nam::DSP::process (input, output, n);
    }

    // Throws an int, which a handler for std::exception does not match. The message expected for
    // odd.nam therefore ends at the file name, as there is no text to quote.
    void Reset (double rate, int block) override
    {
        if (where == "reset")
            throw 42; // not even a standard exception
        nam::DSP::Reset (rate, block);
    }

private:
    std::string where;
};

// Carries the fail word from the parser to the model. create ignores the weights, so the single
// 0.0f in the test documents has no effect.
struct FailingConfig : nam::ModelConfig
{
    std::string where;
    std::unique_ptr<nam::DSP> create (std::vector<float>, double) override { return std::make_unique<FailingModel> (where); }
};

// Registered during static initialisation, before the first test runs. The name must match the one
// the tests give to modelDocument.
const nam::ConfigParserHelper registerFailing ("KestruneTestFailing", [] (const nam::json& config, double) {
    auto parsed = std::make_unique<FailingConfig>();
    parsed->where = config.at ("fail").get<std::string>();
    return std::unique_ptr<nam::ModelConfig> (std::move (parsed));
});

juce::File writeDocument (const std::filesystem::path& file, const nlohmann::json& document)
{
    testing_support::writeText (file, document.dump());
    return juce::File (file.string());
}

// The declaration order matters: processor is a reference into rig, and members are destroyed in
// reverse, so the rig goes before the folder holding its files.
class Slots : public testing::Test
{
protected:
    TempFolder folder;
    Rig rig;
    KestruneProcessor& processor = rig.processor;

    void SetUp() override { rig.prepare (48000.0, 256, 1); }

    // A load only leaves a capture pending; the next block makes it active. Tests that need the
    // swap but not the sound run this one silent block.
    void block() { rig.run (constant (256, 0.0f), 256, 1); }
};

TEST_F (Slots, FailedLoadsExplainThemselvesAndChangeNothing)
{
    // A good capture and cabinet first: failures must leave them in place.
    const auto good = writeGainCapture (folder / "good.nam", 0.5f);
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, good));
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::pedal, good));
    // Eight samples is the shortest cabinet accepted; short.wav below has seven and is refused.
    const auto goodCab = writeCabinet (folder / "good.wav", { 1.0f, 0.5f, 0.25f, 0.1f, 0.05f, 0.02f, 0.01f, 0.0f });
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::cab, goodCab));
    // Makes the good captures active. Without it they would still be pending, and the check that a
    // failed load leaves nothing pending would fail at once.
    block();

    // Opening a named pipe for reading waits for a writer, and none ever comes here, so the file
    // type has to be checked before the open or the test would hang.
    std::filesystem::create_directories (folder / "folder.nam");
    ::mkfifo ((folder / "pipe.nam").c_str(), 0600);
    {
        // Sparse: the size is what counts, nothing is written.
        std::ofstream (folder / "huge.nam").close();
        // 300 << 20 is 314,572,800 bytes. resize_file needs an existing file, hence the empty one
        // made first.
        std::filesystem::resize_file (folder / "huge.nam", (std::uintmax_t) 300 << 20);
    }
    // Four captures with one unsuitable number each: the rate in the first two, then the input
    // count, then the output count. Two outputs are accepted, as the next test shows; nine are
    // not.
    writeDocument (folder / "rate441.nam", linearDocument ({ 1.0f }, 1, 1, 44100.0));
    writeDocument (folder / "rate96.nam", linearDocument ({ 1.0f }, 1, 1, 96000.0));
    writeDocument (folder / "stereoIn.nam", linearDocument ({ 1.0f }, 2, 1));
    writeDocument (folder / "nineOut.nam", linearDocument ({ 1.0f }, 1, 9));
    testing_support::writeText (folder / "broken.nam", "{ \"version\": ");
    writeDocument (folder / "throws.nam", testing_support::modelDocument ("KestruneTestFailing", { { "fail", "process" } }, { 0.0f }));
    writeDocument (folder / "odd.nam", testing_support::modelDocument ("KestruneTestFailing", { { "fail", "reset" } }, { 0.0f }));
    writeCabinet (folder / "short.wav", { 1.0f, 0.5f, 0.25f, 0.1f, 0.05f, 0.02f, 0.01f });
    testing_support::writeText (folder / "text.wav", "not audio at all");
    ::mkfifo ((folder / "pipe.wav").c_str(), 0600);

    const struct
    {
        KestruneProcessor::Slot slot;
        const char* file;
        std::string message; // a trailing '*' matches any rest
    } cases[] = {
        { KestruneProcessor::amp, "missing.nam", "File not found: missing.nam" },
        { KestruneProcessor::amp, "folder.nam", "Could not load folder.nam: it is a folder, not a capture file" },
        { KestruneProcessor::amp, "pipe.nam", "Could not load pipe.nam: not a regular file" },
        { KestruneProcessor::pedal, "huge.nam", "Could not load huge.nam: the file is too large" },
        { KestruneProcessor::amp, "rate441.nam", "rate441.nam: captured at 44.1 kHz; only 48 kHz captures are supported" },
        { KestruneProcessor::pedal, "rate96.nam", "rate96.nam: captured at 96.0 kHz; only 48 kHz captures are supported" },
        { KestruneProcessor::amp, "stereoIn.nam", "stereoIn.nam: only mono captures are supported" },
        { KestruneProcessor::amp, "nineOut.nam", "nineOut.nam: only mono captures are supported" },
        { KestruneProcessor::amp, "broken.nam", "Could not load broken.nam: *" },
        { KestruneProcessor::amp, "throws.nam", "Could not load throws.nam: the capture fell over" },
        { KestruneProcessor::pedal, "odd.nam", "Could not load odd.nam" },
        { KestruneProcessor::cab, "short.wav", "Could not read cabinet IR: short.wav: shorter than 8 samples" },
        { KestruneProcessor::cab, "text.wav", "Could not read cabinet IR: text.wav: not a WAV, AIFF or FLAC file" },
        { KestruneProcessor::cab, "pipe.wav", "Could not read cabinet IR: pipe.wav: it is not a regular file" },
        { KestruneProcessor::cab, "missing.wav", "Could not read cabinet IR: missing.wav: no such file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const int version = processor.stateVersion.load();
        const auto* activeBefore = processor.getActiveModel (c.slot);

        EXPECT_FALSE (processor.loadSlot (c.slot, juce::File ((folder / c.file).string())));

        const auto error = processor.lastError.toStdString();
        // With a '*' both strings are cut to the length before it: for broken.nam, everything up
        // to the space after the second colon must match, and the parser's own wording is left
        // open.
        if (c.message.back() == '*')
            EXPECT_EQ (error.substr (0, c.message.size() - 1), c.message.substr (0, c.message.size() - 1)) << error;
        else
            EXPECT_EQ (error, c.message);

        EXPECT_EQ (processor.stateVersion.load(), version);
        EXPECT_FALSE (processor.hasPendingModel (c.slot));
        EXPECT_EQ (processor.getActiveModel (c.slot), activeBefore);
        // The path is kept twice, in slotFile and as a state property under the slot's pathKey.
        // Both must still name the good file, or a saved state would disagree with what plays.
        EXPECT_EQ (processor.slotFile[(size_t) c.slot], (c.slot == KestruneProcessor::cab ? goodCab : good).getFullPathName());
        EXPECT_EQ (processor.getStateProperty (KestruneProcessor::slots[(size_t) c.slot].pathKey).toString(),
                   processor.slotFile[(size_t) c.slot]);
        EXPECT_TRUE (processor.isCabinetLoaded());
    }
}

TEST_F (Slots, AcceptedCapturesAndWhatALoadRecords)
{
    // Two outputs, a rate 0.4 Hz off 48 kHz, and a rate of -1.0, which NAM uses for an unknown
    // rate, all pass.
    const struct
    {
        const char* file;
        nlohmann::json document;
    } cases[] = {
        { "oneToTwo.nam", linearDocument ({ 0.5f }, 1, 2) },
        { "nearly48.nam", linearDocument ({ 0.5f }, 1, 1, 48000.4) },
        { "noRate.nam", linearDocument ({ 0.5f }, 1, 1, -1.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto file = writeDocument (folder / c.file, c.document);
        processor.setStateProperty ("preset", "Some rig");
        processor.lastError = "an old problem";
        // Read after the property is set, so only the load's own change is counted: exactly one.
        const int version = processor.stateVersion.load();

        ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, file)) << processor.lastError;

        EXPECT_EQ (processor.lastError, "");
        EXPECT_EQ (processor.stateVersion.load(), version + 1);
        EXPECT_EQ (processor.slotFile[KestruneProcessor::amp], file.getFullPathName());
        EXPECT_EQ (processor.getStateProperty ("preset").toString(), "");
        EXPECT_EQ (processor.getStateProperty ("modelPath").toString(), file.getFullPathName());
        EXPECT_EQ (processor.getStateProperty ("modelRel").toString(), ""); // outside the library
        // No block runs inside the loop, so each load replaces the capture still waiting from the
        // one before; noRate.nam is left at the end.
        EXPECT_TRUE (processor.hasPendingModel (KestruneProcessor::amp));
    }

    // The last one runs (1 in, 1 out, gain 0.5), with no level matching.
    rig.set ("levelMatch", 0.0f);
    EXPECT_NEAR (rig.run (constant (256, 0.2f), 256, 1).back(), 0.1f, 1e-6);

    // Both outputs of a 1-in-2-out capture land in the one buffer (how they combine there is the
    // capture's business); it runs and plays.
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, juce::File ((folder / "oneToTwo.nam").string())));
    const float twoOut = rig.run (constant (256, 0.2f), 256, 1).back();
    EXPECT_TRUE (std::isfinite (twoOut));
    // One output alone gives 0.2 * 0.5 = 0.1, so that is the lower bound however the two are
    // combined.
    EXPECT_GE (twoOut, 0.1f - 1e-6f);
}

// A capture slot also takes a WAV impulse response. Four samples would be too few for the cabinet
// slot, but are accepted here; the 48 kHz rule still holds.
TEST_F (Slots, AnImpulseResponseWavLoadsAsACapture)
{
    const auto file = writeCabinet (folder / "ir.wav", { 0.5f, 0.0f, 0.0f, 0.0f });
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, file)) << processor.lastError;
    rig.set ("levelMatch", 0.0f);
    const auto out = rig.run (constant (256, 0.2f), 256, 1);
    // The first tap is 0.5 and the rest are zero, so the response is a plain gain: 0.2 becomes
    // 0.1.
    EXPECT_NEAR (out.back(), 0.1f, 1e-3);

    writeCabinet (folder / "ir441.wav", { 0.5f, 0.0f }, 44100);
    EXPECT_FALSE (processor.loadSlot (KestruneProcessor::amp, juce::File ((folder / "ir441.wav").string())));
    EXPECT_EQ (processor.lastError, "ir441.wav: captured at 44.1 kHz; only 48 kHz captures are supported");
}

// A second load before a block has taken the first must replace it, so the first is never active
// and never retired.
TEST_F (Slots, TwoLoadsBeforeOneBlockActivateOnlyTheSecond)
{
    rig.set ("levelMatch", 0.0f);
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, writeGainCapture (folder / "first.nam", 0.5f)));
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, writeGainCapture (folder / "second.nam", 0.25f)));
    block();

    const auto* active = processor.getActiveModel (KestruneProcessor::amp);
    ASSERT_NE (active, nullptr);
    EXPECT_EQ (active->path, (folder / "second.nam").string());
    EXPECT_EQ (processor.getRetiredModel (KestruneProcessor::amp), nullptr); // the first never ran
    // 0.4 * 0.25 = 0.1; the first capture would have given 0.2.
    EXPECT_NEAR (rig.run (constant (256, 0.4f), 256, 1).back(), 0.1f, 1e-6);
}

// Follows one capture from active to retired to freed. Clearing changes the stored state at once,
// but the capture stays active until the next block.
TEST_F (Slots, ClearingDuringPlaybackRetiresTheCapture)
{
    rig.set ("levelMatch", 0.0f);
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, writeGainCapture (folder / "amp.nam", 0.5f)));
    EXPECT_NEAR (rig.run (constant (256, 0.4f), 256, 1).back(), 0.2f, 1e-6);
    const auto* running = processor.getActiveModel (KestruneProcessor::amp);

    const int version = processor.stateVersion.load();
    processor.lastError = "kept";
    processor.clearSlot (KestruneProcessor::amp);
    EXPECT_EQ (processor.stateVersion.load(), version + 1);
    EXPECT_EQ (processor.slotFile[KestruneProcessor::amp], "");
    EXPECT_EQ (processor.getStateProperty ("modelPath").toString(), "");
    EXPECT_EQ (processor.lastError, "kept");
    EXPECT_EQ (processor.getActiveModel (KestruneProcessor::amp), running); // until the next block

    // front, not back: the very first sample after the clear is already the dry 0.4, so the swap
    // happens at the start of the block.
    EXPECT_NEAR (rig.run (constant (256, 0.4f), 256, 1).front(), 0.4f, 1e-6);
    EXPECT_EQ (processor.getActiveModel (KestruneProcessor::amp), nullptr);
    // The block hands the same object over instead of deleting it; a later load does that.
    EXPECT_EQ (processor.getRetiredModel (KestruneProcessor::amp), running);

    // The next load frees the retired capture on the loading thread.
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, writeGainCapture (folder / "next.nam", 0.5f)));
    // The old capture is gone from here on, so running must not be dereferenced any more.
    EXPECT_EQ (processor.getRetiredModel (KestruneProcessor::amp), nullptr);
}

TEST_F (Slots, CapturesLoadedBeforePrepareRunAfterIt)
{
    Rig fresh;
    ASSERT_TRUE (fresh.processor.loadSlot (KestruneProcessor::amp, writeGainCapture (folder / "early.nam", 0.5f)));
    EXPECT_EQ (fresh.processor.getActiveModel (KestruneProcessor::amp), nullptr);
    fresh.prepare (48000.0, 1024, 1);
    // No block has run: prepare itself makes the waiting capture active, set up for the block size
    // it was given.
    const auto* active = fresh.processor.getActiveModel (KestruneProcessor::amp);
    ASSERT_NE (active, nullptr);
    EXPECT_EQ (active->preparedBlock(), 1024);
    fresh.set ("levelMatch", 0.0f);
    EXPECT_NEAR (fresh.run (constant (1024, 0.4f), 1024, 1).back(), 0.2f, 1e-6);
}

TEST_F (Slots, BlocksLongerThanPreparedNeverReachACaptureWhole)
{
    // A model prepared for 256 frames; the host then sends 1000 at once.
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::amp, writeDocument (folder / "fir.nam", linearDocument ({ 0.5f, 0.25f }))));
    rig.set ("levelMatch", 0.0f);
    const auto in = noise (1000, 9);
    const auto out = rig.run (in, 1000, 1);
    // Each output needs the previous input. If a piece began at i = 256 without its history, the
    // 0.25 * in[255] part would be lost there. i = 0 is left out because in[-1] does not exist.
    for (size_t i = 1; i < in.size(); ++i)
        ASSERT_NEAR (out[i], 0.5f * in[i] + 0.25f * in[i - 1], 1e-5) << i;
}

//==============================================================================
std::vector<float> impulseResponseOf (Rig& rig, int channels = 1)
{
    // A single 1 followed by zeros, so sample k of the output is the chain's response at delay k.
    // Only the first 256 samples are seen.
    std::vector<float> impulse (256, 0.0f);
    impulse[0] = 1.0f;
    return rig.run (impulse, 256, channels);
}

// With the offline flag set in prepare, the first block after loadSlot has to carry the cabinet;
// there is no waiting loop as in the realtime test.
TEST_F (Slots, OfflineCabinetIsHeardFromTheNextBlock)
{
    Rig offline;
    offline.prepare (48000.0, 256, 1, true);
    EXPECT_NEAR (impulseResponseOf (offline)[0], 1.0f, 1e-6);

    const auto cabinet = writeCabinet (folder / "cab.wav", { 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.0f, 0.0f, 0.0f });
    const int version = offline.processor.stateVersion.load();
    ASSERT_TRUE (offline.processor.loadSlot (KestruneProcessor::cab, cabinet)) << offline.processor.lastError;
    EXPECT_EQ (offline.processor.stateVersion.load(), version + 1);
    EXPECT_EQ (offline.processor.slotFile[KestruneProcessor::cab], cabinet.getFullPathName());

    const auto out = impulseResponseOf (offline);
    // Guards the divisions below. Taps are compared as ratios to out[0], so an overall scale on
    // the response does not matter.
    ASSERT_GT (std::abs (out[0]), 1e-3f);
    EXPECT_NEAR (out[1] / out[0], 0.5f, 1e-3);
    EXPECT_NEAR (out[2] / out[0], 0.25f, 1e-3);
    EXPECT_NEAR (out[4] / out[0], 0.0625f, 1e-3);

    // Switching the stage off and on again never reloads; clearing only switches it off.
    offline.set ("cabOn", 0.0f);
    EXPECT_EQ (impulseResponseOf (offline)[1], 0.0f);
    offline.set ("cabOn", 1.0f);
    // Divided by out[0] from before the switch, so both the shape and the level have to come back.
    EXPECT_NEAR (impulseResponseOf (offline)[1] / out[0], 0.5f, 1e-3);
    offline.processor.clearSlot (KestruneProcessor::cab);
    EXPECT_FALSE (offline.processor.isCabinetLoaded());
    EXPECT_EQ (offline.processor.slotFile[KestruneProcessor::cab], "");
    EXPECT_EQ (impulseResponseOf (offline)[1], 0.0f);
}

TEST_F (Slots, CabinetsComeInThroughOneDoorWhateverTheirFormat)
{
    // A response with every sample a 24-bit value: the same taps in each container.
    std::vector<float> response (600);
    // Each value is a whole number of 24-bit steps, which a float holds exactly, so no container
    // rounds it. For i = 0 it is 8388000 / 8388608, about 0.99993, just below full scale, so
    // nothing clips.
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = (float) std::round (std::exp (-0.01 * (double) i) * std::cos (0.3 * (double) i) * 8388000.0) / 8388608.0f;

    const auto wav = writeAudioFile (folder / "cab.wav", response, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // A new rig per file, fed the same noise, so nothing carries over between renders. ASSERT
    // cannot be used here: it returns without a value, and this lambda returns a vector.
    const auto rendered = [&] (const juce::File& file) {
        Rig offline;
        offline.prepare (48000.0, 256, 1, true);
        EXPECT_TRUE (offline.processor.loadSlot (KestruneProcessor::cab, file)) << offline.processor.lastError;
        return offline.run (noise (2048, 7), 256, 1);
    };
    const auto reference = rendered (wav);

    // What a cabinet may be: WAV, AIFF and FLAC play alike; the name says nothing, the bytes do.
    for (const auto& [name, format] : { std::pair { "cab.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
                                        std::pair { "cab.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
                                        std::pair { "flac-named.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 } })
    {
        SCOPED_TRACE (name);
        // Compared sample for sample with no tolerance, which works because all these formats
        // store the 24-bit values without loss.
        EXPECT_EQ (rendered (writeAudioFile (folder / name, response, format)), reference);
    }

    // What it may not be: another format, or a damaged file, whichever way it arrives (the editor,
    // a state, a preset and the environment all load through loadSlot).
    writeAudioFile (folder / "cab.ogg", response, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    std::vector<std::pair<juce::File, std::string>> refused {
        { juce::File ((folder / "cab.ogg").string()), "it is an Ogg Vorbis file, not a WAV, AIFF or FLAC file" },
    };
    for (const auto& file : juce::File (KESTRUNE_FAILED_INPUTS).getChildFile ("audio_file").findChildFiles (juce::File::findFiles, false, "wav-*"))
        refused.emplace_back (file, "not a readable WAV file (*");
    // The Ogg file plus at least five from the folder. findChildFiles gives an empty list for a
    // folder that is not there, and the loop would then check almost nothing.
    ASSERT_GE (refused.size(), 6u);

    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::cab, wav));
    for (const auto& [file, reason] : refused)
    {
        SCOPED_TRACE (file.getFileName());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE (processor.loadSlot (KestruneProcessor::cab, file));
        const auto expected = "Could not read cabinet IR: " + file.getFileName().toStdString() + ": " + reason;
        const auto error = processor.lastError.toStdString();
        if (expected.back() == '*')
            EXPECT_EQ (error.substr (0, expected.size() - 1), expected.substr (0, expected.size() - 1)) << error;
        else
            EXPECT_EQ (error, expected);
        EXPECT_EQ (processor.slotFile[KestruneProcessor::cab], wav.getFullPathName());
        std::cout << "refused " << file.getFileName() << " in "
                  << std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count() << " s\n";
    }
}

// The fixture's rig is not prepared as offline, so loadSlot returning true does not mean the
// cabinet is heard yet; the test polls until it is.
TEST_F (Slots, RealtimeCabinetArrivesWithoutTheAudioThreadWaiting)
{
    const auto cabinet = writeCabinet (folder / "cab.wav", { 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.0f, 0.0f, 0.0f });
    ASSERT_TRUE (processor.loadSlot (KestruneProcessor::cab, cabinet));

    // The engine's own loader reads the file; blocks keep running meanwhile.
    float ratio = 0.0f;
    // At most 400 rounds with 5 ms of sleep each, so a cabinet that never arrives fails after two
    // seconds or somewhat more instead of hanging.
    for (int attempt = 0; attempt < 400 && std::abs (ratio - 0.5f) > 1e-3f; ++attempt)
    {
        const auto out = impulseResponseOf (rig);
        // A bare impulse gives 0 / 1 = 0 and the loop goes on; the cabinet gives 0.5 / 1.0. A zero
        // first sample counts as not there yet and avoids the division.
        ratio = out[0] != 0.0f ? out[1] / out[0] : 0.0f;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_NEAR (ratio, 0.5f, 1e-3);
}
} // namespace
