#pragma once
// Replays the fuzzers' seeds and every saved fuzz finding through an entry
// function, so a fixed crash stays fixed (and the sanitizer build checks each
// input for memory errors). Needs TESSIVO_SOURCE_DIR.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzzreplay {

inline std::vector<std::filesystem::path> savedInputs(const std::string& target)
{
    const std::filesystem::path root = TESSIVO_SOURCE_DIR;
    std::vector<std::filesystem::path> files;
    for (const auto& dir : { root / "fuzz" / "seeds" / target, root / "tests" / "fuzz-regressions" / target })
        if (std::filesystem::is_directory(dir))
            for (const auto& e : std::filesystem::directory_iterator(dir))
                if (e.is_regular_file())
                    files.push_back(e.path());
    return files;
}

inline void replay(const std::string& target, void (*entry)(const std::uint8_t*, std::size_t))
{
    const auto files = savedInputs(target);
    ASSERT_FALSE(files.empty()) << "no saved inputs for " << target;
    for (const auto& f : files)
    {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
}

} // namespace fuzzreplay
