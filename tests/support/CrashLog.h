#pragma once
// Reading a crash report in a log's text.

#include <cctype>
#include <sstream>
#include <string>

namespace velk_test {

// A line that names function and, after it, file followed by a line number:
// a symbol line of the report ("(N) function file:line").
inline bool NamesFileAndLine(const std::string& log, const std::string& function, const std::string& file) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto named = line.find(function);
        const auto at = named == std::string::npos ? named : line.find(file, named);
        if (at != std::string::npos && at + file.size() < line.size() &&
            std::isdigit(static_cast<unsigned char>(line[at + file.size()])))
            return true;
    }
    return false;
}

}  // namespace velk_test
