// qx_sourcepacker OUTPUT.cpp DEPFILE DIR...
// Packs every ".gl" and ".cl" file of the given folders into the built-in source registry table. Include
// lines are expanded first; a file that cannot be expanded stops the build with a compiler-style message.
#include "sourcepacker.h"

#include <iostream>

namespace fs = std::filesystem;
using namespace Quendrix::SourcePacker;

namespace {

bool validRegistryName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.';
    });
}

std::string depfileEscape(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

bool writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: qx_sourcepacker OUTPUT.cpp DEPFILE DIR...\n";
        return 2;
    }
    const fs::path output = fs::absolute(argv[1]);
    const fs::path depfile = fs::absolute(argv[2]);

    std::map<std::string, fs::path> sources; // registry name -> file, sorted by name
    std::map<std::string, fs::path> fallback;
    for (int i = 3; i < argc; ++i) {
        const fs::path dir = fs::absolute(argv[i]);
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            std::cerr << dir.string() << ": error: cannot list the folder: " << ec.message() << "\n";
            return 1;
        }
        for (const fs::directory_entry& entry : it) {
            const fs::path& file = entry.path();
            if (!entry.is_regular_file() || (file.extension() != ".gl" && file.extension() != ".cl"))
                continue;
            const std::string name = file.filename().string();
            if (!validRegistryName(name)) {
                std::cerr << file.string() << ": error: unsuitable registry name\n";
                return 1;
            }
            if (sources.count(name)) {
                std::cerr << file.string() << ": error: the name is also used by " << sources[name].string()
                          << "\n";
                return 1;
            }
            sources[name] = file;
            fallback[name] = dir;
        }
    }

    std::vector<std::pair<std::string, std::vector<unsigned char>>> blobs;
    std::set<std::string> dependencies;
    for (const auto& [name, file] : sources) {
        std::string text, error;
        std::vector<std::string> used;
        if (!preprocess(file, fallback[name], text, used, error)) {
            std::cerr << error << "\n";
            return 1;
        }
        dependencies.insert(used.begin(), used.end());
        blobs.emplace_back(name, packSource(text, name));
    }

    if (!writeFile(output, generateTable(blobs))) {
        std::cerr << output.string() << ": error: cannot write the file\n";
        return 1;
    }
    std::string deps = depfileEscape(output.string()) + ":";
    for (const std::string& dep : dependencies)
        deps += " \\\n  " + depfileEscape(dep);
    deps += "\n";
    if (!writeFile(depfile, deps)) {
        std::cerr << depfile.string() << ": error: cannot write the file\n";
        return 1;
    }
    return 0;
}
