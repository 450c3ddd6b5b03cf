#pragma once

// Models whose size can be chosen while they run: a size from 0 to 1, where 1 is the full model.

#include <vector>

namespace nam
{
/** Size selection of a model that carries smaller versions of itself. Sizes run from 0 (smallest)
    to 1 (the full model); the breakpoints are the sizes at which the choice changes. */
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    /** Chooses the version for this size; called from a control thread, never the audio thread. */
    virtual void SetSlimmableSize (double size) = 0;

    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};
} // namespace nam
