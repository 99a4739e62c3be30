#pragma once
// A hook's command line as the program itself splits it, no shell: words apart at
// blanks, quotes kept together ('single' as written, "double" with \" and \\), a
// backslash outside quotes takes the next character as it is. Placeholders are
// put into each word after the split, so a value never becomes two words.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vardeno::events {

// Throws std::invalid_argument saying what is wrong: an unclosed quote, a
// backslash at the end.
std::vector<std::string> SplitCommandLine(std::string_view line);

// "%f" and the others of `values` replaced in `word` by their values, "%%" by "%";
// any other "%x" stays as written.
std::string ExpandWord(std::string_view word, const std::map<char, std::string>& values);

std::vector<std::string> ExpandWords(const std::vector<std::string>& words,
                                     const std::map<char, std::string>& values);

}  // namespace vardeno::events
