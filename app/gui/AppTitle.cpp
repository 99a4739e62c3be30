/*
 * Narrows a view of the path down to the bare name and copies only that before changing its case.
 */
#include "AppTitle.h"

#include <cctype>

namespace vardeno::gui {

std::string AppTitle(std::string_view programPath) {
    const auto slash = programPath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    // Without a dot, find gives npos and the whole name stays; ".hidden" gives an empty title.
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 0; i < title.size(); ++i) {
        // toupper and tolower are undefined for negative values, which a plain char above 127 can
        // be.
        const auto c = static_cast<unsigned char>(title[i]);
        title[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return title;
}

}  // namespace vardeno::gui
