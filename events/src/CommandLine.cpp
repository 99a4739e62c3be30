/*
 * Turns a configured command line into argument words, with quoting much like a shell's but no
 * shell behind it: no variables, globs or pipes. Splitting comes first and the % letters are
 * replaced afterwards inside single words, so a value holding blanks or quotes stays one argument.
 */
#include "events/CommandLine.h"

namespace vardeno::events {

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        // Set before the quotes are looked at, so that '' or "" yields an empty word instead of
        // none.
        inWord = true;
        if (c == '\\') {
            if (i + 1 == line.size()) {
                throw std::invalid_argument("a backslash ends the command line");
            }
            word += line[++i];
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                throw std::invalid_argument("a single quote is not closed");
            }
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                // Inside double quotes a backslash escapes only a quote or another backslash:
                // "a\"b" gives a"b, while "a\nb" keeps its backslash.
                if (line[j] == '\\' && j + 1 < line.size() &&
                    (line[j + 1] == '"' || line[j + 1] == '\\')) {
                    ++j;
                }
                word += line[j];
            }
            if (j == line.size()) {
                throw std::invalid_argument("a double quote is not closed");
            }
            i = j;
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

std::string ExpandWord(std::string_view word, const std::map<char, std::string>& values) {
    std::string out;
    out.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%' || i + 1 == word.size()) {
            out += word[i];
            continue;
        }
        const char key = word[i + 1];
        if (key == '%') {
            out += '%';
            ++i;
        } else if (const auto it = values.find(key); it != values.end()) {
            // The value is appended and not scanned again, so a % in a path is left alone.
            out += it->second;
            ++i;
        } else {
            // An unknown letter leaves the % in place and the next round copies the letter, so %x
            // stays %x. A doubled %%f has become %f above.
            out += '%';
        }
    }
    return out;
}

std::vector<std::string> ExpandWords(const std::vector<std::string>& words,
                                     const std::map<char, std::string>& values) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::string& word : words) {
        out.push_back(ExpandWord(word, values));
    }
    return out;
}

}  // namespace vardeno::events
