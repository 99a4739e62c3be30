#pragma once
// A fresh folder for one test or benchmark, removed with everything in it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vardeno::fakes {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vardeno-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        path_ = pattern;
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

}  // namespace vardeno::fakes
