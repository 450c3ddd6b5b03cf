// Built once per instruction set, with RTNEURAL_FACTORY naming the factory it exports.
#include "RtneuralLstm.h"

#include <vector>

#include <RTNeural/dense/dense.h>
#include <RTNeural/lstm/lstm.h>

namespace peer
{
namespace
{
template <int H>
struct Model final : RtneuralLstm
{
    explicit Model (const float* w)
    {
        // The document's gate rows (4H of them, input weight then H recurrent weights) become
        // RTNeural's kernel [input][gate] and recurrent kernel [unit][gate].
        std::vector<std::vector<float>> kernel (1, std::vector<float> (4 * H)),
            recurrent (H, std::vector<float> (4 * H));
        for (int r = 0; r < 4 * H; ++r)
        {
            kernel[0][(size_t) r] = *w++;
            for (int u = 0; u < H; ++u)
                recurrent[(size_t) u][(size_t) r] = *w++;
        }
        std::vector<float> bias (w, w + 4 * H);
        w += 4 * H + 2 * H; // the bias, then h0 and c0 (zero)
        lstm.setWVals (kernel);
        lstm.setUVals (recurrent);
        lstm.setBVals (bias);
        lstm.reset();

        std::vector<std::vector<float>> headWeights (1, std::vector<float> (w, w + H));
        head.setWeights (headWeights);
        head.setBias (w + H);
    }

    void process (const float* in, float* out, int n) override
    {
        Eigen::Matrix<float, 1, 1> x;
        for (int t = 0; t < n; ++t)
        {
            x (0) = in[t];
            lstm.forward (x);
            head.forward (lstm.outs);
            out[t] = head.outs (0);
        }
    }

    RTNEURAL_NAMESPACE::LSTMLayerT<float, 1, H> lstm;
    RTNEURAL_NAMESPACE::DenseT<float, H, 1> head;
};
} // namespace

__attribute__ ((visibility ("default"))) std::unique_ptr<RtneuralLstm> RTNEURAL_FACTORY (int hidden, const float* weights)
{
    switch (hidden)
    {
        case 16: return std::make_unique<Model<16>> (weights);
        case 24: return std::make_unique<Model<24>> (weights);
        case 32: return std::make_unique<Model<32>> (weights);
        default: return nullptr;
    }
}
} // namespace peer
