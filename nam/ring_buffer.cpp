#include "ring_buffer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nam
{
void RingBuffer::SetLookback (int64_t newLookback) { lookback = std::max<int64_t> (newLookback, 0); }

void RingBuffer::Reset (int channels, int maxBufferSize)
{
    max_buffer_size = std::max (maxBufferSize, 0);
    storage.setZero (std::max (channels, 0), 2 * lookback + max_buffer_size);
    write_pos = lookback;
}

void RingBuffer::rewind()
{
    // Only runs when write_pos > 2 x lookback, so source and destination never overlap.
    for (int64_t c = 0; c < lookback; ++c)
        storage.col (c) = storage.col (write_pos - lookback + c);
    write_pos = lookback;
}

void RingBuffer::grow (int numFrames)
{
    // Off the normal path: a block longer than promised. Keep the readable history and make room.
    Eigen::MatrixXf larger = Eigen::MatrixXf::Zero (storage.rows(), 2 * lookback + numFrames);
    const int64_t kept = std::min (lookback, write_pos);
    for (int64_t c = 0; c < kept; ++c)
        larger.col (lookback - kept + c) = storage.col (write_pos - kept + c);
    storage.swap (larger);
    write_pos = lookback;
    max_buffer_size = numFrames;
}

void RingBuffer::Write (const Eigen::Ref<const Eigen::MatrixXf>& input, int numFrames)
{
    if (numFrames <= 0)
        return;

    // Never sized (the owner skipped Reset): size for this block rather than write into nothing.
    if (storage.rows() == 0 && storage.cols() == 0)
        Reset ((int) input.rows(), numFrames);

    if (input.rows() != storage.rows() || input.cols() < numFrames)
        throw std::invalid_argument ("RingBuffer: a block of " + std::to_string (input.rows()) + " x "
                                     + std::to_string (input.cols()) + " cannot supply " + std::to_string (numFrames)
                                     + " frames of " + std::to_string (storage.rows()) + " channels");

    if (numFrames > max_buffer_size)
        grow (numFrames);

    if (write_pos + numFrames > storage.cols())
        rewind();

    storage.middleCols (write_pos, numFrames) = input.leftCols (numFrames);
}

RingBuffer::ConstView RingBuffer::Read (int numFrames, int64_t readLookback) const
{
    return storage.middleCols (write_pos - readLookback, numFrames);
}

void RingBuffer::CacheLastWrittenSample (Eigen::VectorXf& out) const
{
    if (out.size() != storage.rows())
        out.resize (storage.rows());

    // Before anything was written (possible only without look-back) the past is silence.
    if (write_pos < 1 || write_pos > storage.cols())
        out.setZero();
    else
        out = storage.col (write_pos - 1);
}

void RingBuffer::FillWithSample (const Eigen::VectorXf& sample)
{
    if (sample.size() != storage.rows())
        storage.resize (sample.size(), storage.cols());

    storage.colwise() = sample;
    write_pos = lookback;
}
} // namespace nam
