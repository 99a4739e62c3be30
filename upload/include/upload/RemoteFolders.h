#pragma once
// Where a recorded file goes on the server: the flat remote folder named after
// its local day (and event) folder, and reading Unix long-format listings.

#include <string>
#include <string_view>
#include <vector>

namespace vardeno::upload {

// Separator of Day_Folder: the local path separator.
#ifdef _WIN32
inline constexpr std::string_view kLocalSeparator = "\\";
#else
inline constexpr std::string_view kLocalSeparator = "/";
#endif

// 'ZIVUD_2010_12_21/D0003/' -> 'ZIVUD_2010_12_21_D0003': the last character
// dropped, every local separator replaced by "_".
std::string RemoteFolderName(std::string_view dayFolder,
                             std::string_view separator = kLocalSeparator);

// The absolute remote path of a folder inside `base` ("/" + "X" -> "/X",
// "/home/u" + "X" -> "/home/u/X"); `base` itself for an empty name.
std::string JoinRemotePath(std::string_view base, std::string_view name);

// The listing's bytes as lines, without their CR/LF; empty lines kept.
std::vector<std::string> SplitLines(std::string_view listing);

// True when a folder line of the listing (first character "d" or "D") names
// `folder` after its eight blank-separated fields, whole and case-sensitive.
bool ListingHasFolder(const std::vector<std::string>& lines, std::string_view folder);

}  // namespace vardeno::upload
