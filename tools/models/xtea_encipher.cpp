// Build-time tool: copies a network file and enciphers its first bytes with XTEA (8-byte blocks,
// each on its own, words little-endian, 32 cycles) under a 128-bit key given as 32 hex digits.
// Usage: xtea_encipher KEYHEX LENGTH INPUT OUTPUT
// A file shorter than LENGTH is refused, since the loader deciphers exactly LENGTH bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void EncipherBlock(uint32_t v[2], const uint32_t key[4]) {
    uint32_t y = v[0], z = v[1], sum = 0;
    const uint32_t delta = 0x9E3779B9u;
    for (int i = 0; i < 32; ++i) {
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        sum += delta;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = y;
    v[1] = z;
}

bool ParseKey(const std::string& hex, uint32_t key[4]) {
    if (hex.size() != 32) return false;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        std::string word = hex.substr(i * 8, 8);
        key[i] = static_cast<uint32_t>(std::strtoul(word.c_str(), &end, 16));
        if (end != word.c_str() + 8) return false;
    }
    return true;
}

uint32_t LoadWord(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t key[4];
    if (argc != 5 || !ParseKey(argv[1], key)) {
        std::cerr << "usage: xtea_encipher KEYHEX(32 digits) LENGTH INPUT OUTPUT\n";
        return 2;
    }
    const size_t length = std::strtoul(argv[2], nullptr, 10);
    std::ifstream in(argv[3], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.eof() && in.fail()) {
        std::cerr << "cannot read " << argv[3] << "\n";
        return 1;
    }
    if (length % 8 != 0 || bytes.size() < length) {
        std::cerr << argv[3] << ": shorter than " << length << " bytes or bad length\n";
        return 1;
    }
    for (size_t i = 0; i < length; i += 8) {
        uint32_t v[2] = {LoadWord(&bytes[i]), LoadWord(&bytes[i + 4])};
        EncipherBlock(v, key);
        StoreWord(&bytes[i], v[0]);
        StoreWord(&bytes[i + 4], v[1]);
    }
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "cannot write " << argv[4] << "\n";
        return 1;
    }
    return 0;
}
