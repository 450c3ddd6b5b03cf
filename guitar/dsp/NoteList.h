#pragma once

// A list of MIDI notes in the order they were added, with room for every note of the guitar's range
// inside the object itself, so that the audio thread never allocates for it. The MIDI playing logic
// keeps each note at most once, so the list can never fill up.

#include <algorithm>
#include <array>
#include <cstdint>

#include "guitar/dsp/Fretboard.h"

namespace guitar
{
class NoteList
{
public:
    static constexpr int capacity = numNotes;

    /** Appends `note` at the end. Returns false, and changes nothing, when the list is full. */
    bool append (int32_t note) noexcept
    {
        if (count >= capacity)
            return false;
        notes[(size_t) count++] = note;
        return true;
    }

    /** Removes every occurrence of `note`, keeping the order of the others. */
    void remove (int32_t note) noexcept
    {
        count = (int) (std::remove (notes.begin(), notes.begin() + count, note) - notes.begin());
    }

    [[nodiscard]] bool contains (int32_t note) const noexcept
    {
        return std::find (begin(), end(), note) != end();
    }

    void clear() noexcept { count = 0; }
    [[nodiscard]] bool empty() const noexcept { return count == 0; }
    [[nodiscard]] int size() const noexcept { return count; }
    /** The most recently added note; the list must not be empty. */
    [[nodiscard]] int32_t back() const noexcept { return notes[(size_t) std::max (count - 1, 0)]; }
    [[nodiscard]] int32_t operator[] (int i) const noexcept { return notes[(size_t) i]; }
    [[nodiscard]] const int32_t* begin() const noexcept { return notes.data(); }
    [[nodiscard]] const int32_t* end() const noexcept { return notes.data() + count; }

private:
    std::array<int32_t, capacity> notes {};
    int count = 0;
};
} // namespace guitar
