#include "guitar/plugin/SampleBankLoader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "io/AudioFile.h"

namespace guitar
{
namespace
{
constexpr AudioFile::Accepted wavOnly { .wav = true, .aiff = false, .flac = false, .oggVorbis = false };
} // namespace

juce::File SampleBankLoader::fileFor (const juce::File& folder, int stringNumber, int fret)
{
    return folder.getChildFile (juce::String (stringNumber) + "-" + juce::String (fret) + ".wav");
}

SampleBankLoader::Result SampleBankLoader::load (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    auto bank = std::make_unique<SampleBank>();
    std::vector<float> peaks;
    peaks.reserve (numStrings * numFrets);

    for (int stringIndex = 0; stringIndex < numStrings; ++stringIndex)
    {
        for (int fret = 0; fret < numFrets; ++fret)
        {
            if (shouldStop && shouldStop())
                return { Outcome::cancelled, nullptr };

            const auto file = fileFor (folder, stringIndex + 1, fret);
            if (! file.existsAsFile())
                continue;

            // The audio-file door checks every size the file declares against its real size before
            // anything is allocated or looped over, and reads no more than the frames kept; a
            // damaged or foreign file, or one that is not a WAV file, is skipped like any unreadable
            // one.
            auto audio = AudioFile::open (file.getFullPathName().toStdString(), maxFileBytes, wavOnly, shouldStop);
            if (audio.wasStopped())
                return { Outcome::cancelled, nullptr };
            if (! audio.isOpen() || audio.frames() < (uint64_t) minRecordingFrames)
                continue;

            std::vector<float> data;
            if (! audio.readFirstChannel ((size_t) maxFrames, data, shouldStop))
            {
                if (audio.wasStopped())
                    return { Outcome::cancelled, nullptr };
                continue;
            }

            const int n = (int) data.size();
            float peak = 0.0f;
            for (const float x : data)
                peak = std::max (peak, std::abs (x));
            if (peak < silencePeak)
                continue;

            const auto threshold = onsetShareOfPeak * peak;
            int onset = 0;
            while (onset < n && std::abs (data[(size_t) onset]) < threshold)
                ++onset;
            const int start = std::max (onset, preRollFrames) - preRollFrames;

            bank->samples[(size_t) stringIndex][(size_t) fret].assign (data.begin() + start, data.end());
            peaks.push_back (peak);
            ++bank->count;
        }
    }

    if (bank->count == 0)
        return { Outcome::noSamples, nullptr };

    // The upper median for an even count.
    std::sort (peaks.begin(), peaks.end());
    bank->gain = 0.5f / peaks[(size_t) bank->count / 2];
    return { Outcome::loaded, std::move (bank) };
}

namespace
{
/** Frees a bank nobody holds any more, and hands the freed memory back to the system: a bank's
    recordings are large blocks the allocator would otherwise keep for the process. */
void freeBank (const SampleBank* bank)
{
    delete bank;
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}

/** The banks of the process by folder: weak references, so that a bank lives exactly as long as an
    instance holds it. */
struct SharedBanks
{
    struct Entry
    {
        std::weak_ptr<const SampleBank> bank;
        bool loading = false; // a loader thread is reading this folder
    };

    std::mutex lock;
    std::condition_variable loaded;
    std::map<std::string, Entry> entries;
};

SharedBanks& sharedBanks()
{
    static SharedBanks banks;
    return banks;
}
} // namespace

void SampleBankLoader::prepareSharedBanks()
{
    sharedBanks();
}

SampleBankLoader::Shared SampleBankLoader::loadShared (const juce::File& folder, bool reload, const std::function<bool()>& shouldStop)
{
    auto& shared = sharedBanks();
    std::unique_lock lock (shared.lock);
    auto& entry = shared.entries[folder.getFullPathName().toStdString()];

    for (;;)
    {
        if (! reload)
            if (auto bank = entry.bank.lock())
                return { Outcome::loaded, std::move (bank) };
        if (! entry.loading)
            break;

        // Another instance reads this folder: its bank is as fresh as a reload would be.
        if (shouldStop && shouldStop())
            return { Outcome::cancelled, nullptr };
        shared.loaded.wait_for (lock, std::chrono::milliseconds (10));
        reload = false;
    }

    entry.loading = true;
    lock.unlock();
    Result result;
    try
    {
        result = load (folder, shouldStop);
    }
    catch (const std::exception&) // out of memory: nothing is loaded, and waiting instances go on
    {
    }
    SharedSampleBank bank;
    if (result.bank != nullptr)
        bank = SharedSampleBank (result.bank.release(), freeBank);
    lock.lock();

    entry.loading = false;
    if (bank != nullptr)
        entry.bank = bank;
    shared.loaded.notify_all();
    return { result.outcome, std::move (bank) };
}
} // namespace guitar
