#pragma once

// The demo sample library: every capture and cabinet file that the factory rigs name, made by this
// tool, and a check that each one loads and behaves.

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace demo
{
/** The library-relative paths the factory rigs use, each once, in rig order. */
struct RigFiles
{
    std::vector<std::string> pedals, amps, cabinets;
};

RigFiles factoryRigFiles();

/** Writes `bytes` to `file`, replacing it. Throws std::runtime_error "could not write FILE: " and
    the system's reason. */
void writeFile (const std::filesystem::path& file, const std::string& bytes);

/** How many of factoryRigFiles() are files below `root`, and how many there are. */
std::pair<std::size_t, std::size_t> libraryFilesPresent (const std::filesystem::path& root);

/** Writes every file of factoryRigFiles() below `root` (existing files are replaced). */
void writeLibrary (const std::filesystem::path& root, std::ostream& log);

/** Loads every file through the model runtime and checks it: captures load at 48 kHz, give bounded,
    non-silent output for a guitar phrase, pedals are marked as pedals by the library scan's own
    rule (plugin/PedalCapture), high-gain amps come out louder and brighter than clean ones;
    cabinets have a low resonance, a presence region and a steep top roll-off. Prints a table;
    returns false on any failure. */
bool checkLibrary (const std::filesystem::path& root, std::ostream& log);

/** A brightness measure: the RMS frequency of a signal in Hz (from its first difference). */
double rmsFrequency (const std::vector<float>& signal, double rate);
} // namespace demo
