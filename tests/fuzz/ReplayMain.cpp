// Replays corpora through a fuzz target without libFuzzer: every file named on the command line,
// or found (recursively) in a folder named there, is handed to LLVMFuzzerTestOneInput once. Built
// with any compiler, so the sanitizer builds of the test command replay every input that ever
// failed in seconds. Exit status 0 when every input came back; a crash or a sanitizer report ends
// the process.

#include "FuzzInput.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <vector>

int main (int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator (path))
                if (entry.is_regular_file())
                    files.push_back (entry.path());
        }
        else if (std::filesystem::is_regular_file (path))
            files.push_back (path);
        else
        {
            std::cerr << "no such file or folder: " << path << "\n";
            return 2;
        }
    }
    std::sort (files.begin(), files.end());

    for (const auto& file : files)
    {
        std::ifstream in (file, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::cout << "replaying " << file.string() << " (" << bytes.size() << " bytes)" << std::endl;
        LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
    }
    std::cout << files.size() << " inputs replayed" << std::endl;
    return files.empty() ? 2 : 0;
}
