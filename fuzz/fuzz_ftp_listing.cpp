// Arbitrary listing bytes through the line splitter and the folder search.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "upload/RemoteFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first NUL byte parts the input into the folder to look for and the listing to search, so
    // one input varies both: "ab", NUL, "cd" searches "cd" for "ab".
    const std::size_t cut = bytes.find('\0');
    const std::string_view folder =
        cut == std::string_view::npos ? "ZIVUD_2010_12_21" : bytes.substr(0, cut);
    // Without a NUL the whole input is listing, searched for the fixed name above.
    const std::string_view listing = cut == std::string_view::npos ? bytes : bytes.substr(cut + 1);
    const auto lines = vardeno::upload::SplitLines(listing);
    (void)vardeno::upload::ListingHasFolder(lines, folder);
    (void)vardeno::upload::RemoteFolderName(folder);
    (void)vardeno::upload::JoinRemotePath(folder, folder);
    return 0;
}
