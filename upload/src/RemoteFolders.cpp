/*
 * Turns local day folders into flat remote folder names, joins remote paths, and finds a folder in
 * a directory listing that SplitLines() has cut into lines.
 */
#include "upload/RemoteFolders.h"

#include "util/Text.h"

namespace vardeno::upload {

// Cuts the last character without looking at it, so dayFolder must end with a one-character
// separator: "2026/12/" with "/" gives "2026_12".
std::string RemoteFolderName(std::string_view dayFolder, std::string_view separator) {
    if (dayFolder.empty()) {
        return {};
    }
    dayFolder.remove_suffix(1);
    return util::ReplaceAll(dayFolder, separator, "_");
}

std::string JoinRemotePath(std::string_view base, std::string_view name) {
    std::string path(base);
    if (name.empty()) {
        return path.empty() ? "/" : path;
    }
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::vector<std::string> SplitLines(std::string_view listing) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t eol = listing.find('\n', start);
        if (eol == std::string_view::npos) {
            eol = listing.size();
        }
        std::string_view line = listing.substr(start, eol - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Empty lines in between are kept, while a line break at the very end adds no line.
        lines.emplace_back(line);
        start = eol + 1;
    }
    return lines;
}

bool ListingHasFolder(const std::vector<std::string>& lines, std::string_view folder) {
    for (const std::string& line : lines) {
        if (line.empty() || (line.front() != 'd' && line.front() != 'D')) {
            continue;
        }
        std::string rest = line;
        // Eight cuts take off mode, links, owner, group, size and three date fields. The rest is
        // the name, spaces included.
        for (int field = 0; field < 8; ++field) {
            util::CutToken(rest, " ");
        }
        if (rest == folder) {
            return true;
        }
    }
    return false;
}

}  // namespace vardeno::upload
