#pragma once

// The input history of one fast-path layer (or of the head): C channel rows, each holding the
// look-back frames the taps reach plus the block being processed, so that every tap reads one
// contiguous run per channel and a block's frames are written as one run.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nam::wavenet::a2_fast
{
/** Rows are a whole number of cache lines of floats, so that every channel row starts on a line. */
inline constexpr int kFramesPerLine = 16;

inline int roundUpToLine (long frames)
{
    return (int) ((frames + kFramesPerLine - 1) / kFramesPerLine * kFramesPerLine);
}

/** Two layouts, chosen by how the look-back compares with the max block:

    - sliding (look-back at most the max block): `size` frames per row, the look-back plus the max
      block rounded up to lines. Blocks are written one after another; when the next one would pass
      the end, the last look-back frames move to the front. That move is no longer than a block
      and happens at most once per block.
    - ring (longer look-backs, where that move would cost more than the block): `size` frames, the
      look-back plus the max block rounded up to lines, followed by a mirrored copy of the first
      `mirror` (at least max block) frames, so that any run of up to max block frames starting
      inside the ring is contiguous. Wrapping is a compare and a subtraction.

    Both are sized by what a block reads (look-back plus max block, in whole lines; the ring adds its
    mirror), and both read runs the same way: the run lagging this block by `lag` starts `lag` frames
    before the write position, wrapped in a ring. */
struct LayerHistory
{
    std::vector<float> storage;
    float* data = nullptr; // the first line-aligned float of storage
    int size = 0, mirror = 0, writePos = 0, lookBack = 0, maxBlock = 0;
    bool sliding = false;

    LayerHistory() = default;
    LayerHistory (const LayerHistory&) = delete; // data points into storage
    LayerHistory& operator= (const LayerHistory&) = delete;

    long stride() const { return (long) size + mirror; }

    void resize (int channels, int newMaxBlock, int newLookBack)
    {
        lookBack = newLookBack;
        maxBlock = newMaxBlock;
        sliding = lookBack <= maxBlock;
        size = roundUpToLine (std::max ((long) maxBlock + newLookBack, 1L));
        mirror = sliding ? 0 : roundUpToLine (maxBlock);
        storage.assign ((size_t) channels * (size_t) stride() + kFramesPerLine - 1, 0.0f);
        const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
        const auto lineBytes = (std::uintptr_t) kFramesPerLine * sizeof (float);
        data = storage.data() + ((lineBytes - address % lineBytes) % lineBytes) / sizeof (float);
        writePos = lookBack;
    }

    /** Channel 0 of the run where this block's frames go; there is room for a max block. */
    float* writeRun() { return data + writePos; }

    /** After n frames have been stored at writeRun(): in a ring, those that landed past its end
        belong at its front, and those stored at the front are repeated in the mirror. The rest of
        the mirror already matches the front. */
    void complete_write (int channels, int n)
    {
        if (sliding)
            return;
        const int end = writePos + n; // < size + mirror since writePos < size and n <= max block
        for (int c = 0; c < channels; ++c)
        {
            float* row = data + (long) c * stride();
            if (end > size)
                std::memcpy (row, row + size, (size_t) (end - size) * sizeof (float));
            if (writePos < mirror)
                std::memcpy (row + size + writePos, row + writePos,
                             (size_t) (std::min (end, mirror) - writePos) * sizeof (float));
        }
    }

    /** Channel 0 of the run that lags this block's frames by `lag` (at most the look-back). A
        sliding history always has the look-back before the write position. */
    const float* run (int lag) const
    {
        const int index = writePos - lag;
        return data + (index < 0 ? index + size : index);
    }

    /** Moves past the n frames just written and read. A sliding history makes room for the next
        block now, while the frames it keeps are still in the nearest cache. */
    void advance (int channels, int n)
    {
        writePos += n;
        if (! sliding)
        {
            if (writePos >= size)
                writePos -= size;
            return;
        }
        if (writePos + maxBlock <= size)
            return;
        for (int c = 0; c < channels; ++c)
        {
            float* row = data + (long) c * stride();
            std::memmove (row, row + writePos - lookBack, (size_t) lookBack * sizeof (float));
        }
        writePos = lookBack;
    }

    void last_frame (int channels, float* frame) const
    {
        const int index = writePos == 0 ? size - 1 : writePos - 1;
        for (int c = 0; c < channels; ++c)
            frame[c] = data[(long) c * stride() + index];
    }

    void fill (int channels, const float* frame)
    {
        for (int c = 0; c < channels; ++c)
            std::fill_n (data + (long) c * stride(), stride(), frame[c]);
        writePos = lookBack;
    }
};
} // namespace nam::wavenet::a2_fast
