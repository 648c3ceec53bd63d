#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// Writes a test script (or any text) into `folder` and returns its path.
inline std::filesystem::path WriteTextFile(const std::filesystem::path& folder,
                                           const std::string& name, const std::string& text) {
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A script whose FindProxyForURL answers `answer` for every target.
inline std::string ScriptAnswering(const std::string& answer) {
    return "function FindProxyForURL(url, host) { return \"" + answer + "\"; }\n";
}
