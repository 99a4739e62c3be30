/*
 * Moves whole files between disk and string byte for byte, so that a test can compare exact
 * contents.
 */
#pragma once
// Small file helpers for the settings tests, and their scratch folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/TempFolder.h"

namespace vardeno::settings::testing {

using fakes::TempFolder;

inline std::string ReadFile(const std::string& path) {
    // Opened at its end, so tellg() gives the size to read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        // Differs from the empty string an empty file gives.
        return "<no file>";
    }
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace vardeno::settings::testing
