// Any bytes as a Standard MIDI File, through kestrune-render's MIDI reading: it either refuses the
// file or gives events on sample positions a render can hold.

#include "FuzzInput.h"

#include <cstdlib>

#include "NoteList.h"
#include "tools/kestrune-render/RenderFailure.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The lowest and highest rates the tool accepts: the latest a file may reach depends on them.
    for (const double rate : { 8000.0, 384000.0 })
    {
        try
        {
            const auto sequence = readMidiFile (data, size, "fuzzed.mid", rate);
            for (int i = 0; i < sequence.getNumEvents(); ++i)
            {
                const double at = sequence.getEventPointer (i)->message.getTimeStamp();
                if (! (at >= 0.0 && at <= (double) lastMidiFrame (rate)))
                    std::abort();
            }
        }
        catch (const RenderFailure&)
        {
            // A refused file is a good outcome.
        }
    }
    return 0;
}
