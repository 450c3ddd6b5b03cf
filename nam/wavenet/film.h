#pragma once

// Feature-wise linear modulation: a pointwise convolution of the condition signal gives, frame by
// frame, a per-channel scale (and optionally an offset) for another signal.

#include <cstdint>

#include <Eigen/Dense>

#include "../conv1x1.h"

namespace nam
{
/** out(r, t) = x(r, t) * scale(r, t) [+ offset(r, t)], where the scale rows (then the offset rows
    when shift is on) are the convolution of the condition. The raw convolution output is the
    scale: no activation, clamp or added one.

    Use: construct, set_weights_, SetMaxBufferSize, then Process or Process_ per block. Processing
    allocates nothing for blocks up to the prepared size. */
class FiLM
{
public:
    FiLM (int condition_size, int dim, bool shift, int groups);

    void SetMaxBufferSize (int size);
    void set_weights_ (weights_it& weights, weights_it end);
    int64_t get_num_weights() const { return film.get_num_weights(); }

    /** Modulates the first n columns of input into GetOutput(); input is left unchanged. */
    void Process (const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                  int n);

    /** Modulates the first n columns of input in place. */
    void Process_ (Eigen::Ref<Eigen::MatrixXf> input, const Eigen::Ref<const Eigen::MatrixXf>& condition, int n);

    const Eigen::MatrixXf& GetOutput() const { return output; }
    int get_dim() const { return dim; }
    bool get_shift() const { return shift; }

private:
    Conv1x1 film;
    Eigen::MatrixXf output;
    bool shift;
    int dim;
};
} // namespace nam
