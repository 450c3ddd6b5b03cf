#pragma once

// A string that one thread writes while another reads it: the status and slot texts of the
// processor are written by whichever thread loads or restores (often a host thread) and read by the
// editor on the message thread.

#include <juce_core/juce_core.h>

#include <ostream>
#include <string>
#include <utility>

/** A juce::String behind its own short lock. Every read returns a copy, so a reader never sees a
    half-replaced text; the lock is held only for the copy. */
class SharedText
{
public:
    SharedText() = default;
    SharedText (const SharedText&) = delete;
    SharedText& operator= (const SharedText&) = delete;

    SharedText& operator= (const juce::String& text)
    {
        juce::String old;
        {
            const juce::SpinLock::ScopedLockType lock (mutex);
            old = std::exchange (value, text);
        }
        return *this; // the old text is released outside the lock
    }

    SharedText& operator= (const char* text) { return *this = (text != nullptr ? juce::String::fromUTF8 (text) : juce::String()); }

    juce::String get() const
    {
        const juce::SpinLock::ScopedLockType lock (mutex);
        return value;
    }

    operator juce::String() const { return get(); }

    bool isEmpty() const { return get().isEmpty(); }
    bool isNotEmpty() const { return get().isNotEmpty(); }
    void clear() { *this = juce::String(); }
    std::string toStdString() const { return get().toStdString(); }

    friend bool operator== (const SharedText& a, const juce::String& b) { return a.get() == b; }
    friend bool operator== (const SharedText& a, const char* b) { return a.get() == juce::String (b); }
    friend bool operator!= (const SharedText& a, const juce::String& b) { return ! (a == b); }
    friend bool operator!= (const SharedText& a, const char* b) { return ! (a == b); }

    friend std::ostream& operator<< (std::ostream& stream, const SharedText& text)
    {
        return stream << text.toStdString();
    }

private:
    mutable juce::SpinLock mutex;
    juce::String value;
};
