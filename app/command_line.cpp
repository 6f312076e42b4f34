#include "app/command_line.h"

#include <cstdint>
#include <fstream>

namespace sk {

CommandLine ParseCommandLine(std::span<const std::string> args) {
    CommandLine cl;
    size_t i = 1;
    bool pathsLeft = true;
    while (i < args.size() && !args[i].empty() && args[i][0] == '-') {
        const char letter = args[i].size() > 1 ? args[i][1] : '\0';
        if (letter == 'l' || letter == 'p') {
            if (i + 1 >= args.size()) {
                pathsLeft = false;  // the option lacks its argument: nothing is left for paths
                break;
            }
            if (letter == 'l') {
                cl.listMode = true;
                cl.listFile = args[i + 1];
            } else {
                cl.presetId = ParseDecimal(args[i + 1]);
            }
            i += 2;
            continue;
        }
        if (letter == 'h') cl.headless = true;
        ++i;  // "-h", or an unknown letter or a lone "-", which is skipped
    }
    if (pathsLeft) cl.paths.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return cl;
}

int ParseDecimal(std::string_view text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

std::vector<std::string> ReadListLines(std::istream& in) {
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF line endings
        const size_t tab = line.find('\t');
        std::string path = tab == std::string::npos ? line : line.substr(tab + 1);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

std::optional<std::vector<std::string>> ReadListFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        return ReadListLines(in);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace sk
