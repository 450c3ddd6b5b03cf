/*
 * Turns a condition block into per-channel gains, plus offsets when shift is on, and applies them
 * frame by frame to another signal. Both processing calls run the same convolution and differ in
 * where the result lands: Process fills the member output, Process_ overwrites its argument.
 */
#include "film.h"

namespace nam
{
// With shift on the convolution yields twice dim rows: for dim 8, rows 0 to 7 scale and rows 8 to
// 15 offset.
FiLM::FiLM (int condition_size, int dim_, bool shift_, int groups)
    : film (condition_size, shift_ ? 2 * dim_ : dim_, true, groups),
      shift (shift_),
      dim (dim_)
{
}

void FiLM::SetMaxBufferSize (int size)
{
    film.SetMaxBufferSize (size);
    output.setZero (dim, size);
}

void FiLM::set_weights_ (weights_it& weights, weights_it end) { film.set_weights_ (weights, end); }

void FiLM::Process (const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                    int n)
{
    if (n <= 0)
        return;

    film.process_ (condition, n);
    const auto& m = film.GetOutput();
    if (shift)
        output.leftCols (n) = input.topRows (dim).leftCols (n).cwiseProduct (m.topRows (dim).leftCols (n))
                              + m.bottomRows (dim).leftCols (n);
    else
        output.leftCols (n) = input.topRows (dim).leftCols (n).cwiseProduct (m.topRows (dim).leftCols (n));
}

void FiLM::Process_ (Eigen::Ref<Eigen::MatrixXf> input, const Eigen::Ref<const Eigen::MatrixXf>& condition, int n)
{
    if (n <= 0)
        return;

    // Element by element, so modulating in place needs no copy of the result.
    film.process_ (condition, n);
    const auto& m = film.GetOutput();
    // A view, not a copy. Rows below dim keep their values.
    auto x = input.topRows (dim).leftCols (n);
    if (shift)
        x = x.cwiseProduct (m.topRows (dim).leftCols (n)) + m.bottomRows (dim).leftCols (n);
    else
        x = x.cwiseProduct (m.topRows (dim).leftCols (n));
}
} // namespace nam
