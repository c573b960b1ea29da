#include "core/sourceregistry.h"

#include <algorithm>
#include <vector>

namespace Quendrix {

namespace {

struct Node
{
    int child[2] = {-1, -1}; // 0 left, 1 right
    int symbol = -1;         // set on leaves only
};

uint32_t readBigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

bool huffmanDecode(const unsigned char* data, unsigned length, std::string& decoded)
{
    decoded.clear();
    if (!data)
        return false;

    // Every field of the table has to end before the last byte of the data.
    size_t pos = 0;
    auto fits = [&](size_t size) { return pos + size < length; };
    if (!fits(8))
        return false;
    const uint32_t symbolCount = readBigEndian32(data);
    const uint32_t decodedLength = readBigEndian32(data + 4);
    pos = 8;

    std::vector<Node> tree(1);
    for (uint32_t entry = 0; entry < symbolCount; ++entry) {
        if (!fits(2))
            return false;
        const unsigned char symbol = data[pos];
        const unsigned codeLength = data[pos + 1];
        pos += 2;
        const size_t codeBytes = (codeLength + 7) / 8;
        // A zero-length code would make the root a leaf and emit symbols without consuming bits.
        if (codeLength == 0 || !fits(codeBytes))
            return false;
        int node = 0;
        for (unsigned k = 0; k < codeLength; ++k) {
            if (tree[node].symbol >= 0)
                return false; // the code runs through another symbol's leaf
            const int bit = (data[pos + k / 8] >> (k % 8)) & 1;
            if (tree[node].child[bit] < 0) {
                tree[node].child[bit] = static_cast<int>(tree.size());
                tree.emplace_back();
            }
            node = tree[node].child[bit];
        }
        if (tree[node].symbol >= 0 || tree[node].child[0] >= 0 || tree[node].child[1] >= 0)
            return false; // not a prefix code
        tree[node].symbol = symbol;
        pos += codeBytes;
    }

    // Each symbol takes at least one bit, which bounds the output by the stream, not by the claimed length.
    const size_t streamBits = (size_t(length) - pos) * 8;
    decoded.reserve(std::min<size_t>(decodedLength, streamBits));
    int node = 0;
    for (; pos < length && decoded.size() < decodedLength; ++pos) {
        const unsigned char byte = data[pos];
        for (int bit = 0; bit < 8 && decoded.size() < decodedLength; ++bit) {
            node = tree[node].child[(byte >> bit) & 1];
            if (node < 0) {
                decoded.clear();
                return false; // the bits lead outside the code
            }
            if (tree[node].symbol >= 0) {
                decoded.push_back(static_cast<char>(tree[node].symbol));
                node = 0;
            }
        }
    }
    return true;
}

std::string decodeEmbeddedSource(const unsigned char* data, int length, const std::string& fileName)
{
    if (!data || length <= 0)
        return {};
    std::vector<unsigned char> plain(data, data + length);
    scrambleEmbeddedSource(plain.data(), plain.size(), fileName);
    std::string text;
    if (!huffmanDecode(plain.data(), static_cast<unsigned>(plain.size()), text))
        return {};
    return text;
}

std::string embeddedSource(const std::string& fileName)
{
    for (int i = 0; i < kEmbeddedSourceCount; ++i) {
        if (fileName == kEmbeddedSources[i].fileName)
            return decodeEmbeddedSource(kEmbeddedSources[i].data, kEmbeddedSources[i].length, fileName);
    }
    return {};
}

} // namespace Quendrix
