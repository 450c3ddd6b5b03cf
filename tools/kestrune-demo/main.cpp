// kestrune-demo: makes what the demo needs, so that nothing has to be downloaded.
//
//   kestrune-demo library DIR        writes every capture and cabinet the factory rigs name, then checks them
//   kestrune-demo check DIR          checks an existing demo library
//   kestrune-demo phrase OUT.wav [--seconds S]   a clean plucked-guitar phrase (48 kHz, mono, 24-bit)
//   kestrune-demo rigs               lists the factory rigs: number, a tab, title
//   kestrune-demo guitar DIR         writes the stand-in guitar sample bank below DIR, then checks it
//   kestrune-demo guitar-check DIR   checks an existing guitar sample bank below DIR
//   kestrune-demo riff OUT.mid       writes the demo riff for the guitar (a Standard MIDI File)
//   kestrune-demo --help | --version
//
// Exits with 1 when a check fails or a file cannot be written, with 2 on a malformed command line.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "amp/plugin/FactoryRigs.h"

#include "DemoLibrary.h"
#include "DemoRiff.h"
#include "GuitarBank.h"
#include "GuitarPhrase.h"
#include "io/OutputFile.h"
#include "tools/common/WavWriter.h"

namespace
{
constexpr const char* usage = "usage: kestrune-demo library DIR\n"
                              "       kestrune-demo check DIR\n"
                              "       kestrune-demo phrase OUT.wav [--seconds S]\n"
                              "       kestrune-demo rigs\n"
                              "       kestrune-demo guitar DIR\n"
                              "       kestrune-demo guitar-check DIR\n"
                              "       kestrune-demo riff OUT.mid\n"
                              "       kestrune-demo --help | --version\n";

constexpr const char* help =
    "  library DIR     write every capture and cabinet the factory rigs name into DIR, then check them\n"
    "  check DIR       check an existing demo library\n"
    "  phrase OUT.wav  write a clean plucked-guitar phrase (48 kHz, mono, 24-bit), 2 to 60 seconds\n"
    "                  long (default 7)\n"
    "  rigs            list the factory rigs: number, a tab, title\n"
    "  guitar DIR      write the stand-in guitar sample bank below DIR, then check it\n"
    "  guitar-check DIR  check an existing guitar sample bank below DIR\n"
    "  riff OUT.mid    write the demo riff for the guitar (a Standard MIDI File)\n"
    "Exits with 1 when a check fails or a file cannot be written, with 2 on a malformed command line.\n";

/** A malformed command line: what is wrong, then the usage. */
int usageError (const std::string& problem)
{
    std::cerr << "kestrune-demo: " << problem << '\n'
              << usage;
    return 2;
}

/** What is wrong with a command line none of the commands took. */
std::string commandLineProblem (int argc, char** argv)
{
    if (argc < 2)
        return "no command given";

    const std::string command = argv[1];
    const std::pair<const char*, const char*> commands[] = {
        { "library", "a folder" },
        { "check", "a folder" },
        { "phrase", "an output file (and --seconds S)" },
        { "rigs", "nothing" },
        { "guitar", "a folder" },
        { "guitar-check", "a folder" },
        { "riff", "an output file" },
        { "--help", "nothing" },
        { "--version", "nothing" },
    };
    for (const auto& [name, takes] : commands)
        if (command == name)
            return command + " takes " + takes + ", not " + std::to_string (argc - 2) + " argument" + (argc == 3 ? "" : "s");
    return "unknown command " + command;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    // A tool ended by Ctrl-C, a kill or a closed terminal leaves no hidden file behind.
    removeUnfinishedOutputsOnSignals();

    if ((command == "--help" || command == "-h") && argc == 2)
    {
        std::cout << usage << help;
        return 0;
    }
    if (command == "--version" && argc == 2)
    {
        std::cout << "kestrune-demo " << KESTRUNE_VERSION << '\n';
        return 0;
    }

    try
    {
        if (command == "library" && argc == 3)
        {
            std::cout << "Writing the demo library into " << argv[2] << '\n';
            demo::writeLibrary (argv[2], std::cout);
            std::cout << "Checking it\n";
            if (! demo::checkLibrary (argv[2], std::cout))
                return 1;
            std::cout << "Demo library ready: " << argv[2] << '\n';
            return 0;
        }

        if (command == "check" && argc == 3)
        {
            std::error_code error;
            if (! std::filesystem::is_directory (argv[2], error))
            {
                std::cerr << "kestrune-demo: no demo library at " << argv[2]
                          << " (no such folder; make one with: kestrune-demo library " << argv[2] << ")\n";
                return 1;
            }
            // A folder without any of the library's files is not a damaged library: one line says so.
            if (const auto [present, all] = demo::libraryFilesPresent (argv[2]); present == 0)
            {
                std::cerr << "kestrune-demo: no demo library in " << argv[2] << " (it holds none of the library's " << all
                          << " files; make one with: kestrune-demo library " << argv[2] << ")\n";
                return 1;
            }
            return demo::checkLibrary (argv[2], std::cout) ? 0 : 1;
        }

        if (command == "phrase" && (argc == 3 || argc == 5))
        {
            double seconds = 7.0;
            if (argc == 5)
            {
                if (std::string (argv[3]) != "--seconds")
                    return usageError (std::string ("unknown option ") + argv[3] + " for phrase");
                char* end = nullptr;
                seconds = std::strtod (argv[4], &end);
                if (end == argv[4] || *end != '\0' || ! (seconds >= 2.0 && seconds <= 60.0))
                {
                    std::cerr << "kestrune-demo: --seconds must be between 2 and 60\n";
                    return 2;
                }
            }
            wav::writeMono (argv[2], demo::guitarPhrase (seconds), 48000, wav::SampleFormat::int24);
            return 0;
        }

        if (command == "guitar" && argc == 3)
        {
            std::cout << "Writing the guitar sample bank into " << argv[2] << '\n';
            demo::writeGuitarBank (argv[2], std::cout);
            std::cout << "Checking it\n";
            if (! demo::checkGuitarBank (argv[2], std::cout))
                return 1;
            std::cout << "Guitar sample bank ready: " << argv[2] << '\n';
            return 0;
        }

        if (command == "guitar-check" && argc == 3)
        {
            std::error_code error;
            if (! std::filesystem::is_directory (argv[2], error))
            {
                std::cerr << "kestrune-demo: no guitar sample bank at " << argv[2]
                          << " (no such folder; make one with: kestrune-demo guitar " << argv[2] << ")\n";
                return 1;
            }
            return demo::checkGuitarBank (argv[2], std::cout) ? 0 : 1;
        }

        if (command == "riff" && argc == 3)
        {
            const auto bytes = demo::demoRiff();
            demo::writeFile (argv[2], std::string (bytes.begin(), bytes.end()));
            return 0;
        }

        if (command == "rigs" && argc == 2)
        {
            const auto& rigs = getFactoryRigs();
            for (size_t i = 0; i < rigs.size(); ++i)
                std::cout << i << '\t' << rigs[i].name << '\n';
            return 0;
        }
    }
    catch (const std::filesystem::filesystem_error& e)
    {
        // A folder that cannot be made or a file that cannot be written, in plain words.
        std::cerr << "kestrune-demo: cannot write " << e.path1().string() << ": " << e.code().message() << '\n';
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "kestrune-demo: " << e.what() << '\n';
        return 1;
    }

    return usageError (commandLineProblem (argc, argv));
}
