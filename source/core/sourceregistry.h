#pragma once
// Built-in GLSL (".gl") and OpenCL (".cl") sources, looked up by file name.
//
// Each source is stored as a Huffman-packed container, scrambled with a key stream derived from its file
// name. Container (after unscrambling), counts big-endian unsigned 32-bit: symbol count N, decoded length S,
// N code entries (symbol byte, code length L in bits, the code in ceil(L/8) bytes, least significant bit
// first; bit 1 leads to the right child), then the bit stream, least significant bit of each byte first.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Quendrix {

/// The decoded source registered under fileName (exact, case-sensitive match), or empty when there is none.
std::string embeddedSource(const std::string& fileName);

/// Unscrambles and unpacks one stored blob; empty when it is malformed.
std::string decodeEmbeddedSource(const unsigned char* data, int length, const std::string& fileName);

/// Unpacks a container; false when the container is malformed. A bit stream that ends early yields the bytes
/// decoded up to that point.
bool huffmanDecode(const unsigned char* data, unsigned length, std::string& decoded);

/// XORs data with the key stream of fileName; applying it twice restores the data. Shared with the build-time
/// packer.
inline void scrambleEmbeddedSource(unsigned char* data, size_t length, const std::string& fileName)
{
    // FNV-1a of the name seeds a splitmix64 generator whose outputs form the key bytes.
    uint64_t state = 14695981039346656037ull;
    for (unsigned char c : fileName) {
        state ^= c;
        state *= 1099511628211ull;
    }
    uint64_t word = 0;
    for (size_t i = 0; i < length; ++i) {
        if (i % 8 == 0) {
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
        data[i] ^= static_cast<unsigned char>(word >> (8 * (i % 8)));
    }
}

/// One entry of the registry table generated at build time.
struct EmbeddedSourceBlob
{
    const char* fileName;
    const unsigned char* data;
    int length;
};

/// The generated table (see tools/sourcepacker).
extern const EmbeddedSourceBlob kEmbeddedSources[];
extern const int kEmbeddedSourceCount;

} // namespace Quendrix
