/*
 * Builds WAV files byte by byte and checks what the two loaders in nam::detail make of them. The
 * small builders nest: fields go into a format payload, payloads into chunks and chunks into a
 * RIFF file, and a size or derived field can be overridden on the way without disturbing the bytes
 * around it. Files are written to a temporary folder and read back by path, and the outcome is
 * compared as samples, rate, channel count and error text. The rejection tests pin the exact
 * reason, so they also fix which check wins when a file breaks several rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "nam/wav_ir.h"
#include "support/ModelFixtures.h"

using Bytes = std::vector<uint8_t>;
using testing_support::TempFolder;

namespace
{
// Byte-level WAV construction, so that every header field can be broken on its own.
void put (Bytes& b, uint64_t value, int count)
{
    // Least significant byte first, as WAV requires: 48000 is 0xBB80 and in four bytes becomes 80
    // BB 00 00. Bits above `count` bytes are dropped.
    for (int i = 0; i < count; ++i)
        b.push_back ((uint8_t) (value >> (8 * i)));
}

void append (Bytes& b, const Bytes& more) { b.insert (b.end(), more.begin(), more.end()); }

// Keeps the tables readable: chunk (...) + chunk (...).
Bytes operator+ (Bytes a, const Bytes& b)
{
    // `a` is a copy, so a chunk used in one sum can be reused in the next.
    append (a, b);
    return a;
}

// Copies exactly four characters without the terminator, so `id` must have at least four; short
// names carry their space, as in "fmt ".
Bytes tag (const char* id) { return Bytes (id, id + 4); }

// `count` must not exceed b.size(), because the end iterator is not checked.
Bytes head (const Bytes& b, std::size_t count) { return Bytes (b.begin(), b.begin() + (std::ptrdiff_t) count); }

/** A chunk with its pad byte; `declared` overrides the size field. */
Bytes chunk (const char* id, const Bytes& payload, std::optional<uint64_t> declared = {})
{
    Bytes b = tag (id);
    // Only the size field follows `declared`. The payload and its padding are still written in
    // full, so a false size can be tested against known bytes.
    put (b, declared.value_or (payload.size()), 4);
    append (b, payload);
    // Chunks start at even offsets, and the pad byte is not counted in the size: three payload
    // bytes are stored as size 3 followed by four bytes.
    if (payload.size() % 2 != 0)
        b.push_back (0);
    return b;
}

// Format fields with valid defaults: tag 1 is PCM, here mono, 16-bit, 48 kHz. The two optional
// fields are derived from the others unless a test sets them, so changing `bits` or `channels`
// alone still gives a consistent header.
struct Format
{
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    std::optional<uint32_t> byteRate;
    std::optional<uint16_t> align;

    Bytes payload() const
    {
        // Bytes per frame: stereo 16-bit gives 2 x 2 = 4. An overridden alignment also feeds the
        // byte rate below, so the two stay in agreement.
        const uint16_t a = align.value_or ((uint16_t) (channels * (bits / 8)));
        Bytes b;
        put (b, tag, 2);
        put (b, channels, 2);
        put (b, rate, 4);
        put (b, byteRate.value_or ((uint32_t) ((uint64_t) rate * a)), 4);
        put (b, a, 2);
        put (b, bits, 2);
        return b;
    }
};

const uint8_t kTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

/** An extensible format payload (40 bytes). */
Bytes extensible (Format f, uint32_t subFormat, uint16_t validBits, uint16_t extensionSize = 22, bool goodTail = true)
{
    // `f` is a copy, so the caller's tag is kept; the real encoding travels in `subFormat`
    // instead.
    f.tag = 0xFFFE;
    Bytes b = f.payload();
    // Counts the bytes that follow this field: 2 + 4 + 4 + 12 = 22. With the 16 basic bytes and
    // these two, the payload comes to 40.
    put (b, extensionSize, 2);
    put (b, validBits, 2);
    put (b, 0, 4);
    put (b, subFormat, 4);
    b.insert (b.end(), kTail, kTail + 12);
    // One flipped bit in the last byte leaves the length and the subformat number intact, so only
    // a comparison of the whole tail can notice it.
    if (! goodTail)
        b.back() ^= 1;
    return b;
}

/** "RIFF" size "WAVE" followed by the chunks; the size is right unless given. */
Bytes riff (const Bytes& chunks, std::optional<uint64_t> declared = {})
{
    Bytes b = tag ("RIFF");
    // The RIFF size leaves out its own eight-byte header but includes "WAVE", so a file without
    // chunks declares 4.
    put (b, declared.value_or (4 + chunks.size()), 4);
    append (b, tag ("WAVE"));
    append (b, chunks);
    return b;
}

Bytes pcm16 (std::initializer_list<int> values)
{
    Bytes b;
    // Going through int16_t and uint16_t gives the two's complement bits: -7 becomes 0xFFF9 and is
    // stored as F9 FF.
    for (int v : values)
        put (b, (uint64_t) (uint16_t) (int16_t) v, 2);
    return b;
}

Bytes floats (std::initializer_list<float> values)
{
    Bytes b;
    for (float v : values)
    {
        uint32_t raw;
        // Copies the bit pattern, so NaN, infinities, negative zero and denormals reach the file
        // unchanged.
        std::memcpy (&raw, &v, 4);
        put (b, raw, 4);
    }
    return b;
}

/** A well-formed file: format chunk, then data. */
Bytes simple (const Format& f, const Bytes& data) { return riff (chunk ("fmt ", f.payload()) + chunk ("data", data)); }

// The result of one load. The rate and channel count start at -2, which no accepted file has, so a
// test can tell whether the loader wrote to them.
struct Loaded
{
    std::vector<float> samples;
    double rate = -2.0;
    int channels = -2;
    std::string error;
};

Loaded load (const std::filesystem::path& path)
{
    Loaded result;
    try
    {
        // The rate and channel count are passed by reference, so anything written before a throw
        // stays visible in the result. Other exception types are not caught here and fail the
        // test.
        result.samples = nam::detail::load_wav_ir (path, result.rate, result.channels);
    }
    catch (const std::runtime_error& e)
    {
        result.error = e.what();
    }
    return result;
}

Loaded loadBytes (const TempFolder& folder, const Bytes& bytes)
{
    // Static, so each call gets a new file name even within one folder.
    static int counter = 0;
    const auto path = folder / ("ir" + std::to_string (counter++) + ".wav");
    testing_support::writeBytes (path, bytes);
    auto result = load (path);
    if (! result.error.empty())
    {
        // The prefix holds the temporary path, which changes between runs. It is checked here once
        // and cut off, so the tables can list the bare reason.
        const auto prefix = "Could not load WAV impulse response [" + path.string() + "]: ";
        EXPECT_EQ (result.error.rfind (prefix, 0), 0u) << result.error;
        result.error = result.error.substr (prefix.size());
    }
    return result;
}
Bytes fmtChunk (const Format& f) { return chunk ("fmt ", f.payload()); }
Bytes dataChunk (const Bytes& d) { return chunk ("data", d); }
} // namespace

//==============================================================================
TEST (WavIr, MalformedFilesReportTheirReason)
{
    TempFolder folder;
    const Format mono;
    const Bytes twoSamples = pcm16 ({ 1, 2 });
    // The format chunk takes 8 + 16 = 24 bytes and the data chunk 8 + 4 = 12, so riff (good)
    // declares 4 + 36 = 40.
    const Bytes good = fmtChunk (mono) + dataChunk (twoSamples);

    Format threeChannels;
    threeChannels.channels = 3;
    threeChannels.tag = 2; // not even a supported tag: the channel count is checked first
    Format eightBit;
    eightBit.bits = 8;
    Format double64;
    double64.tag = 3;
    double64.bits = 64;
    Format adpcm;
    adpcm.tag = 2;
    Format zeroRate;
    zeroRate.rate = 0;
    zeroRate.byteRate = 0;
    // The right alignment is 2. The byte rate is derived from the 4, so it agrees with it and only
    // the alignment is wrong.
    Format badAlign;
    badAlign.align = 4;
    // One more than the right value, 48000 x 2 = 96000.
    Format badByteRate;
    badByteRate.byteRate = 96001;
    // rate x align is 2^33 - 4; in 32 bits it would wrap to exactly the declared byte rate.
    Format wrappingByteRate;
    wrappingByteRate.rate = 0xFFFFFFFF;
    wrappingByteRate.bits = 32;
    // One 32-bit channel gives an alignment of 4, and 0xFFFFFFFF x 4 is 0x3FFFFFFFC, whose low 32
    // bits are this value.
    wrappingByteRate.byteRate = 0xFFFFFFFC;
    // The extensible cases pair this with four data bytes, which is not a whole number of 3-byte
    // frames. Their expected messages concern the format, so format errors must be reported before
    // incomplete data.
    Format pcm24;
    pcm24.bits = 24;
    Format float32;
    float32.tag = 3;
    float32.bits = 32;
    // Each row pairs a file with its exact reason. Several sit right at a limit: a RIFF size of 3
    // cannot hold "WAVE", 41 claims one byte more than the file has, and a data size of 6 stands
    // before only four bytes. Sizes near 2^32 catch bounds sums done in 32 bits. Cutting an
    // extensible payload to 18 bytes keeps the extension size of 22 but removes what it counts.
    const std::vector<std::pair<Bytes, std::string>> cases {
        { Bytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V' }, "missing RIFF/WAVE header" },
        { Bytes(), "missing RIFF/WAVE header" },
        { [&] { auto b = riff (good); b[3] = 'X'; return b; }(), "expected RIFF/WAVE" },
        { [&] { auto b = riff (good); b[8] = 'A'; return b; }(), "expected RIFF/WAVE" },
        { riff ({}, 3), "invalid RIFF size" },
        { riff (good, 4 + good.size() + 1), "invalid RIFF size" },
        { riff (good, 0xFFFFFFFF), "invalid RIFF size" },
        { riff (good, 0xFFFFFFF8), "invalid RIFF size" }, // R + 8 is 2^32: zero if it wrapped
        { riff ({}), "missing, empty, or incomplete sample data" },
        { riff (fmtChunk (mono)), "missing, empty, or incomplete sample data" },
        { riff (fmtChunk (mono) + dataChunk ({})), "missing, empty, or incomplete sample data" },
        { riff (fmtChunk (mono) + dataChunk ({ 1, 2, 3 })), "missing, empty, or incomplete sample data" },
        { riff (good + tag ("LIS")), "incomplete chunk header" },
        { riff (good + tag ("LIST") + Bytes { 1, 0 }), "incomplete chunk header" },
        { riff (fmtChunk (mono) + chunk ("data", twoSamples, 6)), "chunk exceeds RIFF bounds" },
        { riff (fmtChunk (mono) + chunk ("data", twoSamples, 0xFFFFFFFF)), "chunk exceeds RIFF bounds" },
        { riff (fmtChunk (mono) + chunk ("data", twoSamples, 0xFFFFFFFE)), "chunk exceeds RIFF bounds" },
        { riff (chunk ("JUNK", {}, 0xFFFFFFFF) + good), "chunk exceeds RIFF bounds" },
        { riff (dataChunk (twoSamples) + fmtChunk (mono)), "missing format or duplicate data chunk" },
        { riff (good + dataChunk (twoSamples)), "missing format or duplicate data chunk" },
        { riff (chunk ("fmt ", head (mono.payload(), 14)) + dataChunk (twoSamples)),
          "invalid or duplicate format chunk" },
        { riff (fmtChunk (mono) + good), "invalid or duplicate format chunk" },
        { riff (fmtChunk (threeChannels) + dataChunk (pcm16 ({ 1, 2, 3 }))),
          "only mono or stereo impulse responses are supported" },
        { riff (chunk ("fmt ", head (extensible (pcm24, 1, 24), 18))
                + dataChunk ({ 1, 2, 3, 0 })),
          "invalid extensible format" },
        { riff (chunk ("fmt ", extensible (pcm24, 1, 24, 21)) + dataChunk ({ 1, 2, 3, 0 })), "invalid extensible format" },
        { riff (chunk ("fmt ", extensible (pcm24, 1, 24, 23)) + dataChunk ({ 1, 2, 3, 0 })), "invalid extensible format" },
        { riff (chunk ("fmt ", extensible (pcm24, 1, 0)) + dataChunk ({ 1, 2, 3, 0 })), "invalid valid-bits field" },
        { riff (chunk ("fmt ", extensible (pcm24, 1, 32)) + dataChunk ({ 1, 2, 3, 0 })), "invalid valid-bits field" },
        { riff (chunk ("fmt ", extensible (pcm24, 1, 24, 22, false)) + dataChunk ({ 1, 2, 3, 0 })),
          "unsupported extensible subtype" },
        { riff (chunk ("fmt ", extensible (float32, 3, 24)) + dataChunk (floats ({ 0.5f }))),
          "invalid floating-point valid-bits field" },
        { riff (fmtChunk (eightBit) + dataChunk ({ 1, 2 })), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit" },
        { riff (fmtChunk (double64) + dataChunk (Bytes (8))), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit" },
        { riff (fmtChunk (adpcm) + dataChunk (twoSamples)), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit" },
        { riff (chunk ("fmt ", extensible (pcm24, 2, 24)) + dataChunk ({ 1, 2, 3, 0 })),
          "supported formats are PCM 16/24/32-bit and IEEE float 32-bit" },
        { riff (fmtChunk (zeroRate) + dataChunk (twoSamples)), "invalid sample rate or block alignment" },
        { riff (fmtChunk (badAlign) + dataChunk (twoSamples)), "invalid sample rate or block alignment" },
        { riff (fmtChunk (badByteRate) + dataChunk (twoSamples)), "invalid sample rate or block alignment" },
        { riff (fmtChunk (wrappingByteRate) + dataChunk (Bytes (4))), "invalid sample rate or block alignment" },
        { riff (fmtChunk (float32) + dataChunk (floats ({ 0.5f, std::numeric_limits<float>::quiet_NaN() }))),
          "non-finite sample" },
        { riff (fmtChunk (float32) + dataChunk (floats ({ -std::numeric_limits<float>::infinity() }))), "non-finite sample" },
    };

    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto result = loadBytes (folder, cases[i].first);
        // The index is the row's position from zero, so a row inserted in the middle renumbers the
        // later ones.
        EXPECT_EQ (result.error, cases[i].second) << "case " << i;
        // Nothing is set on failure.
        EXPECT_EQ (result.rate, -2.0) << "case " << i;
        // This covers the non-finite samples too, where the header is acceptable and the failure
        // comes only while reading data.
        EXPECT_EQ (result.channels, -2) << "case " << i;
    }
}

TEST (WavIr, PathsThatAreNotReadableFiles)
{
    TempFolder folder;
    const auto missing = folder / "missing.wav";
    const auto directory = folder / "folder.wav";
    const auto fifo = folder / "pipe.wav";
    std::filesystem::create_directories (directory);
    // The pipe has no writer, and a plain open for reading would block, so the loader must look at
    // the file type first. The assertion stops the test if the pipe could not be made.
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);

    const std::pair<std::filesystem::path, const char*> cases[] {
        { missing, "cannot open file: it does not exist" },
        { directory, "cannot open file: it is a folder" },
        { fifo, "cannot open file: it is not a regular file" },
    };
    // Uses load directly, so the whole message is compared, path included.
    for (const auto& [path, reason] : cases)
        EXPECT_EQ (load (path).error, "Could not load WAV impulse response [" + path.string() + "]: " + reason);
}

TEST (WavIr, DecodesEveryFormatToChannelMajorFloats)
{
    TempFolder folder;
    Format stereo16;
    stereo16.channels = 2;
    stereo16.rate = 44100;
    Format mono24;
    mono24.bits = 24;
    Format mono32;
    mono32.bits = 32;
    Format float32;
    float32.tag = 3;
    float32.bits = 32;
    // PCM with 32-bit containers; the case below declares only 24 of those bits valid.
    Format container32;
    container32.bits = 32;

    struct Case
    {
        const char* name;
        Bytes file;
        std::vector<float> samples;
        double rate;
        int channels;
    };
    // Integers are divided by 2^(bits - 1), so the lowest value gives exactly -1 and the highest
    // stays just below 1. The bytes 0, 0, 0, 0xC0 are 0xC0000000, or -2^30, and -2^30 / 2^31 =
    // -0.5. Stereo frames (1,2) (3,4) (5,6) come out as 1, 3, 5 and then 2, 4, 6.
    const std::vector<Case> cases {
        { "16-bit extremes", simple (Format(), pcm16 ({ 0x7FFF, -0x8000, 0, 1 })), { 32767.0f / 32768.0f, -1.0f, 0.0f, 1.0f / 32768.0f }, 48000.0, 1 },
        { "stereo deinterleaves", simple (stereo16, pcm16 ({ 1, 2, 3, 4, 5, 6 })), { 1.0f / 32768, 3.0f / 32768, 5.0f / 32768, 2.0f / 32768, 4.0f / 32768, 6.0f / 32768 }, 44100.0, 2 },
        { "24-bit", simple (mono24, Bytes { 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF }), { -1.0f, (float) (8388607.0 / 8388608.0), (float) (-1.0 / 8388608.0) }, 48000.0, 1 },
        { "32-bit", simple (mono32, Bytes { 0, 0, 0, 0x80, 0, 0, 0, 0x40 }), { -1.0f, 0.5f }, 48000.0, 1 },
        { "float", simple (float32, floats ({ 1.5f, -0.0f, 1e-40f })), { 1.5f, -0.0f, 1e-40f }, 48000.0, 1 },
        // 24 valid bits in 32-bit containers are read at the container width.
        { "extensible pcm", riff (chunk ("fmt ", extensible (container32, 1, 24)) + dataChunk ({ 0, 0, 0, 0xC0 })), { -0.5f }, 48000.0, 1 },
        { "extensible float", riff (chunk ("fmt ", extensible (float32, 3, 32)) + dataChunk (floats ({ 0.25f }))), { 0.25f }, 48000.0, 1 },
        // An odd-sized chunk is skipped together with its pad byte; unknown chunks and bytes past
        // the RIFF end are ignored; a format chunk longer than 40 bytes is fine.
        { "odd LIST chunk", riff (fmtChunk (Format()) + chunk ("LIST", { 'a', 'b', 'c' }) + dataChunk (pcm16 ({ 7 }))), { 7.0f / 32768 }, 48000.0, 1 },
        { "chunks after data", riff (fmtChunk (Format()) + dataChunk (pcm16 ({ 7 })) + chunk ("cue ", Bytes (5))) + Bytes (9), { 7.0f / 32768 }, 48000.0, 1 },
        { "long format chunk", riff (chunk ("fmt ", Format().payload() + Bytes (34)) + dataChunk (pcm16 ({ -7 }))), { -7.0f / 32768 }, 48000.0, 1 },
        { "odd data with pad", simple (mono24, Bytes { 0x00, 0x00, 0x40 }), { 0.5f }, 48000.0, 1 },
    };

    for (const auto& c : cases)
    {
        const auto result = loadBytes (folder, c.file);
        EXPECT_EQ (result.error, "") << c.name;
        // Compared without tolerance: the expected values are exact in a float, because at most 24
        // significant bits are divided by a power of two.
        EXPECT_EQ (result.samples, c.samples) << c.name;
        EXPECT_EQ (result.rate, c.rate) << c.name;
        EXPECT_EQ (result.channels, c.channels) << c.name;
    }
}

TEST (WavIr, ReadsLongFilesAcrossReadBuffers)
{
    // More frames than one internal read holds, stereo, 24-bit: every sample must land in place.
    TempFolder folder;
    const std::size_t frames = 50000;
    std::vector<std::vector<float>> channels (2, std::vector<float> (frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        // The values are whole multiples of 1/8192 within one half, and the other channel's of
        // 1/16384, so 24 bits hold both exactly. The period of 8191 is not a power of two, so a
        // block misplaced by a power of two would not match.
        channels[0][i] = (float) ((int) (i % 8191) - 4095) / 8192.0f;
        channels[1][i] = -channels[0][i] * 0.5f;
    }
    const auto path = folder / "long.wav";
    testing_support::writeBytes (path, testing_support::wavBytes (channels, 96000, 24, false));

    const auto result = load (path);
    ASSERT_EQ (result.error, "");
    // Fatal, because the iterator ranges below rely on this size.
    ASSERT_EQ (result.samples.size(), 2 * frames);
    EXPECT_EQ (std::vector<float> (result.samples.begin(), result.samples.begin() + frames), channels[0]);
    EXPECT_EQ (std::vector<float> (result.samples.begin() + frames, result.samples.end()), channels[1]);
    EXPECT_EQ (result.rate, 96000.0);
}

TEST (WavAudio, AcceptsAnyChannelCountWithItsOwnMessages)
{
    TempFolder folder;
    Format six;
    six.channels = 6;
    const auto path = folder / "six.wav";
    testing_support::writeBytes (path, simple (six, pcm16 ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 })));

    double rate = 0;
    int channels = 0;
    const auto samples = nam::detail::load_wav_audio (path, rate, channels);
    EXPECT_EQ (channels, 6);
    // Two frames of six channels. Sample f of channel c sits at c x 2 + f, so index 1 is still
    // channel 0 and index 2 starts channel 1.
    ASSERT_EQ (samples.size(), 12u);
    EXPECT_EQ (samples[1], 7.0f / 32768); // channel 0, frame 1
    EXPECT_EQ (samples[2], 2.0f / 32768); // channel 1, frame 0

    Format none;
    none.channels = 0;
    // Zero channels would derive an alignment and byte rate of 0; setting 2 keeps both nonzero,
    // and the channel count is what gets reported.
    none.align = 2;
    const auto empty = folder / "none.wav";
    testing_support::writeBytes (empty, simple (none, pcm16 ({ 1 })));
    try
    {
        nam::detail::load_wav_audio (empty, rate, channels);
        FAIL() << "a file without channels loaded";
    }
    catch (const std::runtime_error& e)
    {
        // The prefix says "WAV file" here and "WAV impulse response" for load_wav_ir, so each
        // loader keeps its own wording.
        EXPECT_EQ (std::string (e.what()), "Could not load WAV file [" + empty.string() + "]: invalid channel count");
    }
}
