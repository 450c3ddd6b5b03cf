#pragma once

// A channels x frames sample history that keeps a fixed number of past frames readable behind the
// block being written, rewinding (one copy of the look-back) only when the storage runs out.

#include <cstdint>

#include <Eigen/Dense>

namespace nam
{
/** Column-major history: channels are rows, frames are columns. The storage holds
    2 x lookback + max_buffer_size columns, so a rewind copies the look-back at most once every
    lookback + max_buffer_size frames.

    Use: SetLookback, Reset, then per block Write, Read (any number of times), Advance. */
class RingBuffer
{
public:
    using ConstView = Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;

    /** How many columns before the write position must stay readable; takes effect at Reset. */
    void SetLookback (int64_t lookback);
    int64_t GetLookback() const { return lookback; }

    /** Sizes the storage for blocks of up to maxBufferSize frames and clears the history. Allocates. */
    void Reset (int channels, int maxBufferSize);

    /** Copies the first numFrames columns of input to the write position (rewinding first when they
        would not fit). Does not advance. A block longer than the size given to Reset grows the
        storage (keeping the history); that allocates, everything else here does not. */
    void Write (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames);

    /** The numFrames columns starting `lookback` frames before the write position (no copy).
        lookback must not exceed the look-back given before Reset (plus the block being read). */
    ConstView Read (int numFrames, int64_t lookback) const;

    void Advance (int numFrames) { write_pos += numFrames; }

    /** The last frame written and advanced past (resizes out to the channel count if needed). */
    void CacheLastWrittenSample (Eigen::VectorXf& out) const;

    /** Makes every stored frame equal to sample and moves the write position to the look-back. */
    void FillWithSample (const Eigen::VectorXf& sample);

    int GetChannels() const { return (int) storage.rows(); }
    int GetMaxBufferSize() const { return max_buffer_size; }
    int64_t GetWritePosition() const { return write_pos; }
    const Eigen::MatrixXf& GetStorage() const { return storage; }

private:
    void rewind();
    void grow (int numFrames);

    Eigen::MatrixXf storage;
    int64_t write_pos = 0;
    int64_t lookback = 0;
    int max_buffer_size = 0;
};
} // namespace nam
