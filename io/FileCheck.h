#pragma once

// The one check made before any file named by a user, a host state, a preset or the environment is
// opened: it must be a plain file of a sane size.

#include <juce_core/juce_core.h>

/** What a path names, as far as opening it is concerned. */
enum class FileKind
{
    missing, ///< nothing there, or a folder
    notRegular, ///< a FIFO, a device or a socket: reading could block or never end
    tooLarge, ///< larger than the caller's limit
    fine
};

/** Classifies `file` for reading at most `maxBytes` bytes; links are followed. Any thread. */
[[nodiscard]] FileKind checkFile (const juce::File& file, juce::int64 maxBytes);

/** True when `file` may be written as a small text file: nothing there yet (and no dangling link), or
    a plain file (or a link to one) to replace. A folder, a device or a FIFO is never replaced. */
[[nodiscard]] bool isReplaceableFile (const juce::File& file);
