#pragma once
// A fresh folder for one test or benchmark, removed with everything in it afterwards,
// and the few file helpers the tests check files with. Written with the standard
// library, not the program's own file routines, so that those are checked by others.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vardeno::fakes {

class TempFolder {
  public:
    // A name of its own: a folder that create_directory makes is nobody else's, and a
    // taken name draws another (mkdtemp's way, without POSIX).
    TempFolder() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = base / ("vardeno-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
                path_ = std::move(candidate);
                return;
            }
        }
        throw std::runtime_error("cannot make a temporary folder");
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder followed by the separator, as the program's folder settings are given.
    std::string dest() const { return path_.string() + "/"; }
    std::string operator/(std::string_view name) const { return dest() + std::string(name); }

  private:
    std::filesystem::path path_;
};

// The file's bytes as text; "<no file>" when it cannot be opened.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<no file>";
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's bytes; none when it cannot be opened.
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The lines of a file the program starts afresh, ended as the platform ends lines.
inline std::string NewFile(std::string lines) {
#ifdef _WIN32
    for (std::size_t at = lines.find('\n'); at != std::string::npos;
         at = lines.find('\n', at + 2)) {
        lines.insert(at, 1, '\r');
    }
#endif
    return lines;
}

// Every file and folder under `root`, as paths relative to it, "/" between names.
inline std::set<std::string> Tree(const std::filesystem::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        entries.insert(std::filesystem::relative(entry.path(), root).generic_string());
    }
    return entries;
}

}  // namespace vardeno::fakes
