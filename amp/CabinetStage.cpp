#include "amp/CabinetStage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "nam/linear.h"

CabinetStage::Engine::~Engine() = default;

CabinetStage::CabinetStage() : loader ([this] { loaderLoop(); }) {}

CabinetStage::~CabinetStage()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    loader.join();
    delete pending.exchange (nullptr);
    delete retired.exchange (nullptr);
}

//==============================================================================
CabinetStage::Response CabinetStage::readResponse (const juce::File& file)
{
    Response result;
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader != nullptr && reader->lengthInSamples > 0 && reader->lengthInSamples < (1 << 30))
        {
            juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
            reader->read (buffer.getArrayOfWritePointers(), 1, 0, buffer.getNumSamples());
            result.taps.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
            result.sampleRate = reader->sampleRate;
        }
    }
    if (result.taps.empty())
    {
        // As the framework: what cannot be read plays as a unit impulse.
        result.taps = { 1.0f };
        result.sampleRate = 0.0;
        return result;
    }

    // Silence below -80 dB off both ends; an all-silent response becomes one zero.
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    const auto audible = [threshold] (float v) { return std::abs (v) >= threshold; };
    const auto first = std::find_if (result.taps.begin(), result.taps.end(), audible);
    if (first == result.taps.end())
    {
        result.taps = { 0.0f };
        return result;
    }
    const auto last = std::find_if (result.taps.rbegin(), result.taps.rend(), audible).base();
    result.taps = std::vector<float> (first, last);
    return result;
}

std::vector<float> CabinetStage::preparedTaps (const Response& response, double sampleRate)
{
    // An unreadable file (rate 0) stays a unit impulse at any rate.
    const double from = response.sampleRate > 0.0 ? response.sampleRate : sampleRate;
    std::vector<float> taps;
    if (from == sampleRate)
    {
        taps = response.taps;
    }
    else
    {
        // The framework's own resampling of a response, step by step.
        const double factorReading = from / sampleRate;
        juce::AudioBuffer<float> original (1, (int) response.taps.size());
        std::copy (response.taps.begin(), response.taps.end(), original.getWritePointer (0));
        juce::MemoryAudioSource memorySource (original, false);
        juce::ResamplingAudioSource resamplingSource (&memorySource, false, 1);
        const auto finalSize = juce::roundToInt (juce::jmax (1.0, (double) original.getNumSamples() / factorReading));
        resamplingSource.setResamplingRatio (factorReading);
        resamplingSource.prepareToPlay (finalSize, from);
        juce::AudioBuffer<float> result (1, finalSize);
        resamplingSource.getNextAudioBlock ({ &result, 0, result.getNumSamples() });
        taps.assign (result.getReadPointer (0), result.getReadPointer (0) + finalSize);
    }

    // The framework's normalisation: summed in single precision, in order.
    const float sumSquares = std::accumulate (taps.begin(), taps.end(), 0.0f, [] (float sum, float v) { return sum + v * v; });
    const float factor = sumSquares < 1e-8f ? 1.0f : 0.125f / std::sqrt (sumSquares);
    juce::FloatVectorOperations::multiply (taps.data(), factor, (int) taps.size());
    return taps;
}

std::unique_ptr<CabinetStage::Engine> CabinetStage::build (const Response& response, double sampleRate, int maxBlock)
{
    const auto taps = preparedTaps (response, sampleRate);
    auto engine = std::make_unique<Engine>();
    // The rate is already the host's: the model must not resample again.
    engine->linear = std::make_unique<nam::Linear> (1, 1, (int) taps.size(), false, taps, -1.0);
    engine->linear->Reset (sampleRate, maxBlock);
    engine->linear->prewarm();
    return engine;
}

//==============================================================================
void CabinetStage::queue (const juce::File& file)
{
    collectRetired();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        mailboxFile = file;
        mailboxFresh = true;
        requested.fetch_add (1);
    }
    wake.notify_all();
    loaded.store (true);
}

void CabinetStage::collectRetired() noexcept { delete retired.exchange (nullptr); }

void CabinetStage::loaderLoop()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        // Woken for a file; now and then also to free what the audio thread let go.
        wake.wait_for (lock, std::chrono::milliseconds (50), [this] { return stopping || mailboxFresh; });
        if (stopping)
            return;
        lock.unlock();
        collectRetired();

        {
            const std::lock_guard<std::mutex> job (jobMutex);
            lock.lock();
            if (! mailboxFresh)
                continue; // nothing queued, or `prepare` took the file over
            const auto file = mailboxFile;
            const auto request = requested.load();
            const double rate = preparedRate;
            const int block = preparedBlock;
            mailboxFresh = false;
            lock.unlock();

            std::unique_ptr<Engine> engine;
            std::shared_ptr<const Response> response;
            try
            {
                response = std::make_shared<const Response> (readResponse (file));
                if (block > 0)
                    engine = build (*response, rate, block);
            }
            catch (...)
            {
                engine.reset(); // out of memory: the stage keeps its last response
            }

            // Whatever the audio thread never took over is replaced here, off the audio thread.
            if (engine != nullptr)
                delete pending.exchange (engine.release());

            lock.lock();
            if (response != nullptr)
                newest = response;
            completed.store (std::max (completed.load(), request));
        }
    }
}

void CabinetStage::prepare (double sampleRate, int maxBlock)
{
    maxBlock = std::max (maxBlock, 1);
    const std::lock_guard<std::mutex> job (jobMutex);

    juce::File file;
    bool fresh = false;
    uint64_t request = 0;
    std::shared_ptr<const Response> response;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        preparedRate = sampleRate;
        preparedBlock = maxBlock;
        fresh = std::exchange (mailboxFresh, false);
        file = mailboxFile;
        request = requested.load();
        response = newest;
    }
    if (fresh)
    {
        response = std::make_shared<const Response> (readResponse (file));
        const std::lock_guard<std::mutex> lock (mutex);
        newest = response;
    }

    delete pending.exchange (nullptr);
    collectRetired();
    fading.reset();
    active.reset();
    try
    {
        if (response != nullptr)
            active = build (*response, sampleRate, maxBlock);
    }
    catch (const std::exception&)
    {
        // A response the engine refuses (or memory running out) leaves the stage passing through.
    }
    completed.store (std::max (completed.load(), request));

    dry.assign ((size_t) maxBlock, 0.0f);
    faded.assign ((size_t) maxBlock, 0.0f);
    gains.assign ((size_t) maxBlock, 0.0f);
    fade.reset (sampleRate, 0.05);
    fade.setCurrentAndTargetValue (0.0f);
    runBlock = maxBlock;
}

void CabinetStage::reset() noexcept
{
    fade.setCurrentAndTargetValue (0.0f);
    retire (fading);
    if (active != nullptr)
        active->linear->prewarm();
}

bool CabinetStage::retire (std::unique_ptr<Engine>& engine) noexcept
{
    if (engine == nullptr)
        return true;
    Engine* expected = nullptr;
    if (! retired.compare_exchange_strong (expected, engine.get()))
        return false; // the loader has not freed the last one yet: try again next block
    (void) engine.release();
    return true;
}

void CabinetStage::beginBlock (bool offline) noexcept
{
    if (offline)
    {
        // The render waits for every file queued so far, then switches without a fade.
        while (completed.load() < requested.load())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        if (Engine* next = pending.exchange (nullptr))
        {
            fade.setCurrentAndTargetValue (0.0f);
            // The engines let go are freed by the loader, as online; offline may wait for it.
            for (auto* engine : { &fading, &active })
                while (! retire (*engine))
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
            active.reset (next);
        }
        return;
    }

    if (fading != nullptr && ! fade.isSmoothing())
        retire (fading);
    if (fading != nullptr || fade.isSmoothing())
        return; // one fade at a time, as the framework does

    if (Engine* next = pending.exchange (nullptr))
    {
        // The old response (or the plain signal, before the first) fades out over 50 ms.
        fading = std::move (active);
        active.reset (next);
        fade.setCurrentAndTargetValue (1.0f);
        fade.setTargetValue (0.0f);
    }
}

void CabinetStage::runEngine (Engine& engine, float* input, float* output, int n) noexcept
{
    float* in[1] = { input };
    float* out[1] = { output };
    engine.linear->process (in, out, n);
}

void CabinetStage::process (float* samples, int n) noexcept
{
    // Never more than the engines were sized for: a longer block runs in pieces.
    for (int done = 0; done < n && runBlock > 0;)
    {
        const int m = std::min (n - done, runBlock);
        float* x = samples + done;
        if (fade.isSmoothing())
        {
            // As the framework's crossfade: old * g + new * (1 - g), g falling from 1 to 0.
            std::copy_n (x, m, dry.data());
            if (fading != nullptr)
                runEngine (*fading, dry.data(), faded.data(), m);
            else
                std::copy_n (dry.data(), m, faded.data());
            for (int i = 0; i < m; ++i)
                gains[(size_t) i] = fade.getNextValue();
            juce::FloatVectorOperations::multiply (faded.data(), gains.data(), m);
            juce::FloatVectorOperations::multiply (gains.data(), -1.0f, m);
            juce::FloatVectorOperations::add (gains.data(), 1.0f, m);
            if (active != nullptr)
                runEngine (*active, x, x, m);
            juce::FloatVectorOperations::multiply (x, gains.data(), m);
            juce::FloatVectorOperations::add (x, faded.data(), m);
        }
        else if (active != nullptr)
        {
            runEngine (*active, x, x, m);
        }
        done += m;
    }
}
