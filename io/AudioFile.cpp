/*
 * Turns a file of unknown origin into float frames. Opening goes through InputFile, picks a format
 * from the first twelve bytes, refuses formats the caller does not accept, then prepares one of
 * two backends: the WAV layout or a libsndfile handle. Which of the two pointers is set decides
 * the path a later read takes. Both backends pull bytes from the same InputFile, which therefore
 * has to outlive them. Failures are kept as text in the object, and an empty text is what counts
 * as open.
 */
#include "io/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <sndfile.h>

#include "io/WavFile.h"

namespace
{

/** libsndfile reads through the already opened file: nothing is opened twice by name. */
struct VirtualFile
{
    // Not owned. It points at the InputFile that AudioFile keeps on the heap, so the address stays
    // good when the AudioFile itself is moved.
    const InputFile* file = nullptr;
    sf_count_t position = 0;

    static sf_count_t length (void* self) { return (sf_count_t) static_cast<VirtualFile*> (self)->file->size(); }

    // A target past the end is accepted, and `read` then answers 0 there; a negative one is
    // refused with the position left unchanged. With a size of 100, SEEK_END and offset -10 give
    // 90.
    static sf_count_t seek (sf_count_t offset, int whence, void* self)
    {
        auto& v = *static_cast<VirtualFile*> (self);
        const auto size = (sf_count_t) v.file->size();
        sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? v.position + offset
                                                                             : size + offset;
        if (target < 0)
            return -1;
        v.position = target;
        return target;
    }

    // Clamps the request to what is left: at position 900 of 1000, a request for 4096 bytes
    // delivers 100. A failed read reports 0 bytes and leaves the position where it was, so
    // libsndfile sees it as the end of the data.
    static sf_count_t read (void* destination, sf_count_t count, void* self)
    {
        auto& v = *static_cast<VirtualFile*> (self);
        const auto size = (sf_count_t) v.file->size();
        if (count <= 0 || v.position >= size)
            return 0;
        const auto n = std::min (count, size - v.position);
        if (! v.file->readAt ((std::uint64_t) v.position, destination, (std::size_t) n))
            return 0;
        v.position += n;
        return n;
    }

    // Present to fill the callback table; the handle is opened with SFM_READ only.
    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell (void* self) { return static_cast<VirtualFile*> (self)->position; }
};

// The size test comes first, so bytes beyond those really read are never compared: for a 5-byte
// file, a test at offset 8 is simply false.
bool startsWith (const char* bytes, std::size_t size, std::size_t at, const char* text)
{
    const auto n = std::strlen (text);
    return size >= at + n && std::memcmp (bytes + at, text, n) == 0;
}

// Float files can carry NaN or infinity, which would spread through any later sum or filter.
float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }
} // namespace

struct AudioFile::WavState
{
    wavfile::Layout layout;
};

// libsndfile keeps the address of `io` for as long as the handle is open, so this object must not
// move; holding it by unique_ptr lets the AudioFile move around it.
struct AudioFile::Compressed
{
    VirtualFile io;
    SF_VIRTUAL_IO callbacks { &VirtualFile::length, &VirtualFile::seek, &VirtualFile::read, &VirtualFile::write, &VirtualFile::tell };
    SNDFILE* handle = nullptr;
    // Scratch for interleaved frames, kept between reads so that its memory is reused.
    std::vector<float> interleaved;

    ~Compressed()
    {
        // The handle is null when libsndfile refused the file.
        if (handle != nullptr)
            sf_close (handle);
    }
};

// These are defaulted here rather than in the header because unique_ptr needs the complete
// WavState and Compressed types to destroy them.
AudioFile::AudioFile() = default;
AudioFile::AudioFile (AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator= (AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

bool AcceptedAudioFormats::contains (AudioFormat format) const noexcept
{
    switch (format)
    {
        case AudioFormat::wav: return wav;
        case AudioFormat::aiff: return aiff;
        case AudioFormat::flac: return flac;
        case AudioFormat::oggVorbis: return oggVorbis;
    }
    return false;
}

std::string AcceptedAudioFormats::names() const
{
    std::vector<std::string> listed;
    for (const auto format : { AudioFormat::wav, AudioFormat::aiff, AudioFormat::flac, AudioFormat::oggVorbis })
        if (contains (format))
            listed.emplace_back (AudioFile::formatName (format));
    std::string text;
    // The separator depends on the place in the list: three formats give "WAV", then ", AIFF",
    // then " or FLAC".
    for (std::size_t i = 0; i < listed.size(); ++i)
        text += (i == 0 ? "" : i + 1 == listed.size() ? " or "
                                                      : ", ")
                + listed[i];
    return text;
}

const char* AudioFile::formatName (Format format) noexcept
{
    switch (format)
    {
        case Format::wav: return "WAV";
        case Format::aiff: return "AIFF";
        case Format::flac: return "FLAC";
        case Format::oggVorbis: return "Ogg Vorbis";
    }
    return "";
}

std::vector<const char*> AudioFile::extensionsOf (Format format)
{
    switch (format)
    {
        case Format::wav: return { ".wav" };
        case Format::aiff: return { ".aif", ".aiff" };
        case Format::flac: return { ".flac" };
        case Format::oggVorbis: return { ".ogg" };
    }
    return {};
}

AudioFile AudioFile::open (const std::filesystem::path& path, std::uint64_t maxBytes, Accepted accepted, const StopCheck& shouldStop)
{
    AudioFile audio;
    audio.file = std::make_unique<InputFile> (InputFile::open (path, maxBytes));
    const InputFile& in = *audio.file;
    if (! in.isOpen())
    {
        audio.problemText = in.describe();
        return audio;
    }

    // The format is told from the bytes; the name may say anything.
    char magic[12] = {};
    // A file shorter than twelve bytes is read only as far as it goes; `got` then keeps the
    // comparisons below within those bytes.
    const auto got = (std::size_t) std::min<std::uint64_t> (in.size(), sizeof (magic));
    if (! in.readAt (0, magic, got))
    {
        audio.problemText = "it cannot be read";
        return audio;
    }

    // Records the format before testing whether it is accepted, so a refused file still answers
    // true to `isRecognised()`. Returns true when the caller must give up.
    const auto refusedFormat = [&audio, &accepted] (Format format) {
        audio.kind = format;
        audio.recognised = true;
        if (accepted.contains (format))
            return false;
        // With only WAV accepted, a FLAC file yields "it is a FLAC file, not a WAV file", and an
        // AIFF file begins "it is an".
        audio.problemText = std::string ("it is ") + (format == Format::wav || format == Format::flac ? "a " : "an ")
                            + formatName (format) + " file, not a " + accepted.names() + " file";
        return true;
    };

    if (startsWith (magic, got, 0, "RIFF") || startsWith (magic, got, 0, "RIFX") || startsWith (magic, got, 0, "RF64"))
    {
        if (refusedFormat (Format::wav))
            return audio;
        audio.wav = std::make_unique<WavState>();
        const auto reason = wavfile::readLayout (in, audio.wav->layout, shouldStop);
        if (! reason.empty())
        {
            // The exact word "stopped" is how the WAV reader tells a cancelled parse from a
            // damaged file, so it must stay the same on both sides.
            audio.stopped = reason == "stopped";
            audio.problemText = audio.stopped ? reason : "not a readable WAV file (" + reason + ")";
            return audio;
        }
        audio.length = audio.wav->layout.frames;
        audio.rate = (double) audio.wav->layout.sampleRate;
        audio.channelCount = audio.wav->layout.channels;
        return audio;
    }

    int expected = 0;
    // FORM opens a general container; the type at bytes 8 to 11 tells whether it holds AIFF audio.
    if (startsWith (magic, got, 0, "FORM") && (startsWith (magic, got, 8, "AIFF") || startsWith (magic, got, 8, "AIFC")))
    {
        if (refusedFormat (Format::aiff))
            return audio;
        expected = SF_FORMAT_AIFF;
    }
    else if (startsWith (magic, got, 0, "fLaC"))
    {
        if (refusedFormat (Format::flac))
            return audio;
        expected = SF_FORMAT_FLAC;
    }
    else if (startsWith (magic, got, 0, "OggS"))
    {
        if (refusedFormat (Format::oggVorbis))
            return audio;
        expected = SF_FORMAT_OGG;
    }
    else
    {
        audio.problemText = "not a " + accepted.names() + " file";
        return audio;
    }

    auto compressed = std::make_unique<Compressed>();
    compressed->io.file = &in;
    SF_INFO info {};
    compressed->handle = sf_open_virtual (&compressed->callbacks, SFM_READ, &info, &compressed->io);
    if (compressed->handle == nullptr)
    {
        // With no handle to ask, a null argument fetches the error of the failed open.
        audio.problemText = std::string ("not a readable ") + formatName (audio.kind) + " file (" + sf_error_number (sf_error (nullptr)) + ")";
        return audio;
    }

    const int major = info.format & SF_FORMAT_TYPEMASK;
    // libsndfile's own verdict has to agree with the first bytes. Ogg needs the subtype too, since
    // the container can carry codecs other than Vorbis.
    const int minor = info.format & SF_FORMAT_SUBMASK;
    if (major != expected || (major == SF_FORMAT_OGG && minor != SF_FORMAT_VORBIS))
        audio.problemText = std::string ("not a readable ") + formatName (audio.kind) + " file";
    else if (info.channels < 1)
        audio.problemText = "invalid channel count";
    else if (info.samplerate < 1)
        audio.problemText = "invalid sample rate";
    else if (info.frames < 1)
        audio.problemText = "missing, empty, or incomplete sample data";
    else if (info.frames == SF_COUNT_MAX)
        audio.problemText = "the file does not say how long it is";
    // Returning here destroys the local `compressed`, which closes the handle; only a file that
    // passed every check hands it to the AudioFile.
    if (! audio.problemText.empty())
        return audio;

    audio.length = (std::uint64_t) info.frames;
    audio.rate = (double) info.samplerate;
    audio.channelCount = info.channels;
    audio.compressed = std::move (compressed);
    return audio;
}

std::int64_t AudioFile::readCompressed (std::uint64_t first, std::size_t count, float* const* destinations, const StopCheck& shouldStop)
{
    auto& c = *compressed;
    // A compressed file may end before the frames it declared: what is not there is not read.
    if (sf_seek (c.handle, (sf_count_t) first, SEEK_SET) < 0)
        return 0;

    // About 16384 samples per step whatever the channel count: stereo reads 8192 frames at a time,
    // so 20000 frames take steps of 8192, 8192 and 3616. The floor of one frame keeps the loop
    // advancing with very many channels.
    const std::size_t framesPerRead = std::max<std::size_t> (1, 16384 / (std::size_t) channelCount);
    c.interleaved.resize (framesPerRead * (std::size_t) channelCount);
    std::size_t done = 0;
    while (done < count)
    {
        if (shouldStop && shouldStop())
            return -1;
        const auto want = std::min (framesPerRead, count - done);
        // A negative count becomes 0, so an error ends the loop like a short read and the frames
        // already decoded are kept.
        const auto got = (std::size_t) std::max<sf_count_t> (0, sf_readf_float (c.handle, c.interleaved.data(), (sf_count_t) want));
        for (int ch = 0; ch < channelCount; ++ch)
            if (float* d = destinations[ch]; d != nullptr)
                for (std::size_t i = 0; i < got; ++i)
                    d[done + i] = finiteOrZero (c.interleaved[i * (std::size_t) channelCount + (std::size_t) ch]);
        done += got;
        if (got < want)
            break;
    }
    return (std::int64_t) done;
}

bool AudioFile::read (std::uint64_t first, std::size_t count, float* const* destinations, const StopCheck& shouldStop)
{
    stopped = false;
    if (file == nullptr || ! file->isOpen() || (wav == nullptr && compressed == nullptr))
        return false;

    // Testing `first` against `length` beforehand keeps the unsigned subtraction from wrapping.
    // With 1000 frames, reading 256 from frame 900 gives 100 inside, and the other 156 are zeroed
    // at the end.
    const std::size_t inside = first >= length ? 0 : (std::size_t) std::min<std::uint64_t> (count, length - first);
    std::size_t got = inside;
    if (inside > 0 && wav != nullptr)
    {
        const auto reason = wavfile::readFrames (*file, wav->layout, first, inside, destinations, wavfile::NonFinite::readsAsZero, shouldStop);
        if (! reason.empty())
        {
            stopped = reason == "stopped";
            problemText = reason;
            return false;
        }
    }
    else if (inside > 0)
    {
        const auto n = readCompressed (first, inside, destinations, shouldStop);
        if (n < 0)
        {
            stopped = true;
            problemText = "stopped";
            return false;
        }
        // May be less than `inside` when the stream ends early; the fill below starts from this
        // count.
        got = (std::size_t) n;
    }

    // What lies beyond the file's frames reads as silence.
    for (int c = 0; c < channelCount; ++c)
        if (destinations[c] != nullptr)
            std::fill (destinations[c] + got, destinations[c] + count, 0.0f);
    return true;
}

bool AudioFile::readFirstChannel (std::size_t maxFrames, std::vector<float>& samples, const StopCheck& shouldStop)
{
    samples.clear();
    if (! isOpen())
        return false;
    const auto wanted = (std::size_t) std::min<std::uint64_t> (length, maxFrames);
    // Null entries make the readers skip those channels, so only slot 0 is ever pointed at memory.
    std::vector<float*> destinations ((std::size_t) channelCount, nullptr);

    if (wav != nullptr)
    {
        // A WAV file's frames were checked against its size: they are all there.
        samples.resize (wanted);
        destinations[0] = samples.data();
        if (read (0, wanted, destinations.data(), shouldStop))
            return true;
        samples.clear();
        return false;
    }

    // A compressed file may declare more than it holds: memory grows with what is read.
    constexpr std::size_t piece = 65536;
    // A file declaring 150000 frames is read in pieces of 65536, 65536 and 18928, each continuing
    // where the last one ended.
    for (std::size_t done = 0; done < wanted;)
    {
        const auto n = std::min (piece, wanted - done);
        samples.resize (done + n);
        // Taken anew in each round, because the resize may have moved the samples.
        destinations[0] = samples.data() + done;
        const auto got = readCompressed (done, n, destinations.data(), shouldStop);
        if (got < 0)
        {
            samples.clear();
            stopped = true;
            problemText = "stopped";
            return false;
        }
        done += (std::size_t) got;
        // Cuts off the part of the piece that was not filled, so the vector ends at the last
        // decoded frame.
        samples.resize (done);
        if ((std::size_t) got < n)
            break;
    }
    // True even when fewer frames than declared came out, or none; the caller has to go by the
    // size of `samples`.
    return true;
}
