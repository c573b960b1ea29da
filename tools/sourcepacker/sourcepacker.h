#pragma once
// Build-time packing of the GLSL and OpenCL sources into the built-in source registry: include expansion,
// Huffman packing and scrambling, and the generated C++ table. Header-only so that the tests can use it
// directly.
#include "core/sourceregistry.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace Quendrix::SourcePacker {

namespace fs = std::filesystem;

namespace detail {

inline size_t skipBlanks(const std::string& line, size_t pos)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    return pos;
}

/// Position after "#" and the directive word when the line is that directive, else npos.
inline size_t directive(const std::string& line, const std::string& word)
{
    size_t pos = skipBlanks(line, 0);
    if (pos >= line.size() || line[pos] != '#')
        return std::string::npos;
    pos = skipBlanks(line, pos + 1);
    if (line.compare(pos, word.size(), word) != 0)
        return std::string::npos;
    pos += word.size();
    if (pos < line.size() && (std::isalnum(static_cast<unsigned char>(line[pos])) || line[pos] == '_'))
        return std::string::npos;
    return pos;
}

inline bool isPragmaOnce(const std::string& line)
{
    size_t pos = directive(line, "pragma");
    if (pos == std::string::npos || pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t'))
        return false;
    pos = skipBlanks(line, pos);
    if (line.compare(pos, 4, "once") != 0)
        return false;
    pos = skipBlanks(line, pos + 4);
    return pos == line.size() || line[pos] == '\r' || line.compare(pos, 2, "//") == 0;
}

/// The quoted file name of an `#include "file"` line; false for any other line.
inline bool includeName(const std::string& line, std::string& name)
{
    size_t pos = directive(line, "include");
    if (pos == std::string::npos)
        return false;
    pos = skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '"')
        return false;
    const size_t end = line.find('"', pos + 1);
    if (end == std::string::npos)
        return false;
    name = line.substr(pos + 1, end - pos - 1);
    return true;
}

inline bool readFile(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

inline fs::path normalised(const fs::path& path)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

struct Expander
{
    fs::path fallbackDir;
    std::vector<fs::path> stack;  // files being expanded, outermost first
    std::set<fs::path> onceFiles; // files that asked to be included once and already were
    std::vector<std::string> usedFiles;
    std::string error;

    bool expand(const fs::path& file, std::string& out)
    {
        std::string text;
        if (!readFile(file, text)) {
            error = file.string() + ": error: cannot read the file";
            return false;
        }
        usedFiles.push_back(file.string());
        stack.push_back(file);

        size_t start = 0;
        int lineNumber = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string line = text.substr(start, end - start);
            start = end;
            ++lineNumber;

            std::string body = line;
            while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
                body.pop_back();
            if (isPragmaOnce(body)) {
                onceFiles.insert(file);
                continue;
            }
            std::string name;
            if (!includeName(body, name)) {
                out += line;
                continue;
            }
            const std::string where = file.string() + ":" + std::to_string(lineNumber) + ": error: ";
            fs::path found;
            for (const fs::path& dir : {file.parent_path(), fallbackDir}) {
                std::error_code ec;
                if (!dir.empty() && fs::is_regular_file(dir / name, ec)) {
                    found = normalised(dir / name);
                    break;
                }
            }
            if (found.empty()) {
                std::string searched = file.parent_path().string();
                if (!fallbackDir.empty() && normalised(fallbackDir) != file.parent_path())
                    searched += " and " + fallbackDir.string();
                error = where + "cannot find include file \"" + name + "\" (searched " + searched + ")";
                return false;
            }
            if (onceFiles.count(found))
                continue;
            if (std::find(stack.begin(), stack.end(), found) != stack.end()) {
                std::string chain;
                for (const fs::path& p : stack)
                    chain += p.filename().string() + " -> ";
                error = where + "include cycle: " + chain + found.filename().string();
                return false;
            }
            std::string included;
            if (!expand(found, included))
                return false;
            out += included;
            if (!included.empty() && included.back() != '\n')
                out += '\n';
        }
        stack.pop_back();
        return true;
    }
};

} // namespace detail

/// The text of a source file with every `#include "file"` line replaced by that file's expanded text. A name
/// is looked up relative to the including file, then in fallbackDir. Files holding `#pragma once` are
/// inserted once per source, without that line. On failure error holds a compiler-style message.
inline bool preprocess(const fs::path& file, const fs::path& fallbackDir, std::string& text,
                       std::vector<std::string>& usedFiles, std::string& error)
{
    detail::Expander expander;
    expander.fallbackDir = fallbackDir;
    text.clear();
    const bool ok = expander.expand(detail::normalised(file), text);
    usedFiles = expander.usedFiles;
    error = expander.error;
    if (!ok)
        text.clear();
    return ok;
}

/// The Huffman container of text (unscrambled).
inline std::vector<unsigned char> huffmanPack(const std::string& text)
{
    uint64_t counts[256] = {};
    for (unsigned char c : text)
        ++counts[c];

    // Build the tree; ties are broken by creation order so that the output is reproducible.
    struct Node
    {
        uint64_t weight;
        int order;
        int symbol;
        int child[2];
    };
    std::vector<Node> nodes;
    auto later = [&nodes](int a, int b) {
        return nodes[a].weight != nodes[b].weight ? nodes[a].weight > nodes[b].weight
                                                  : nodes[a].order > nodes[b].order;
    };
    std::priority_queue<int, std::vector<int>, decltype(later)> queue(later);
    for (int s = 0; s < 256; ++s) {
        if (counts[s]) {
            nodes.push_back({counts[s], int(nodes.size()), s, {-1, -1}});
            queue.push(int(nodes.size()) - 1);
        }
    }
    while (queue.size() > 1) {
        const int a = queue.top();
        queue.pop();
        const int b = queue.top();
        queue.pop();
        nodes.push_back({nodes[a].weight + nodes[b].weight, int(nodes.size()), -1, {a, b}});
        queue.push(int(nodes.size()) - 1);
    }

    std::vector<std::vector<bool>> codes(256);
    if (nodes.size() == 1) {
        codes[nodes[0].symbol] = {false}; // a lone symbol still needs a one-bit code
    } else if (!nodes.empty()) {
        std::vector<std::pair<int, std::vector<bool>>> pending = {{queue.top(), {}}};
        while (!pending.empty()) {
            auto [index, code] = pending.back();
            pending.pop_back();
            if (nodes[index].symbol >= 0) {
                codes[nodes[index].symbol] = code;
                continue;
            }
            for (int bit = 0; bit < 2; ++bit) {
                std::vector<bool> longer = code;
                longer.push_back(bit == 1);
                pending.emplace_back(nodes[index].child[bit], longer);
            }
        }
    }

    std::vector<unsigned char> out;
    auto putBigEndian32 = [&out](uint64_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
    };
    uint32_t symbolCount = 0;
    for (int s = 0; s < 256; ++s)
        symbolCount += codes[s].empty() ? 0 : 1;
    putBigEndian32(symbolCount);
    putBigEndian32(text.size());
    for (int s = 0; s < 256; ++s) {
        const std::vector<bool>& code = codes[s];
        if (code.empty())
            continue;
        out.push_back(static_cast<unsigned char>(s));
        out.push_back(static_cast<unsigned char>(code.size()));
        std::vector<unsigned char> bytes((code.size() + 7) / 8, 0);
        for (size_t k = 0; k < code.size(); ++k)
            if (code[k])
                bytes[k / 8] |= static_cast<unsigned char>(1u << (k % 8));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    size_t bit = 0;
    for (unsigned char c : text) {
        for (bool b : codes[c]) {
            if (bit % 8 == 0)
                out.push_back(0);
            if (b)
                out.back() |= static_cast<unsigned char>(1u << (bit % 8));
            ++bit;
        }
    }
    return out;
}

/// The stored blob of one source: packed, then scrambled with the key of its registry name.
inline std::vector<unsigned char> packSource(const std::string& text, const std::string& fileName)
{
    std::vector<unsigned char> blob = huffmanPack(text);
    scrambleEmbeddedSource(blob.data(), blob.size(), fileName);
    return blob;
}

/// The C++ source of the registry table for (registry name, blob) pairs.
inline std::string generateTable(const std::vector<std::pair<std::string, std::vector<unsigned char>>>& blobs)
{
    std::ostringstream out;
    out << "// Generated at build time by qx_sourcepacker from resources/shaders and resources/kernels.\n"
        << "#include \"core/sourceregistry.h\"\n\nnamespace Quendrix {\n\nnamespace {\n";
    for (size_t i = 0; i < blobs.size(); ++i) {
        out << "\n// " << blobs[i].first << "\nconst unsigned char blob" << i << "[] = {";
        const std::vector<unsigned char>& bytes = blobs[i].second;
        for (size_t j = 0; j < bytes.size(); ++j)
            out << (j % 16 == 0 ? "\n    " : " ") << static_cast<int>(bytes[j]) << ",";
        out << "\n};\n";
    }
    out << "\n}  // namespace\n\nconst EmbeddedSourceBlob kEmbeddedSources[] = {\n";
    for (size_t i = 0; i < blobs.size(); ++i)
        out << "    {\"" << blobs[i].first << "\", blob" << i << ", static_cast<int>(sizeof(blob" << i
            << "))},\n";
    if (blobs.empty())
        out << "    {\"\", nullptr, 0},\n";
    out << "};\n\nconst int kEmbeddedSourceCount = " << blobs.size() << ";\n\n}  // namespace Quendrix\n";
    return out.str();
}

} // namespace Quendrix::SourcePacker
