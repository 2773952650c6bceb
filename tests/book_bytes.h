// Book and learning files as they hold their bytes, written by the tests without the module's own
// encoders: little-endian fields, book records of key, move and weight sorted by the stored bytes
// of their keys, learning records of key, move, result and four zero bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace qv::test {

using Bytes = std::vector<unsigned char>;

inline void putLe(Bytes& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct BookRecord {
    uint64_t key;
    uint16_t move;
    uint16_t weight;  // as stored: 40000 is a valid stored value
};

inline Bytes bookBytes(const std::vector<BookRecord>& recs) {
    Bytes b;
    for (const BookRecord& r : recs) {
        putLe(b, r.key, 8);
        putLe(b, r.move, 2);
        putLe(b, r.weight, 2);
    }
    return b;
}

struct LearnRecord {
    uint64_t key;
    uint16_t move;
    int16_t result;
};

inline Bytes learnBytes(const std::vector<LearnRecord>& recs) {
    Bytes b;
    for (const LearnRecord& r : recs) {
        putLe(b, r.key, 8);
        putLe(b, r.move, 2);
        putLe(b, static_cast<uint16_t>(r.result), 2);
        putLe(b, 0, 4);
    }
    return b;
}

// The stored bytes of a key; the book's order is theirs, compared as strings.
inline std::array<unsigned char, 8> keyBytes(uint64_t key) {
    std::array<unsigned char, 8> a;
    for (int i = 0; i < 8; ++i) a[i] = static_cast<unsigned char>(key >> (8 * i));
    return a;
}

inline void sortByteWise(std::vector<BookRecord>& recs) {
    std::stable_sort(recs.begin(), recs.end(), [](const BookRecord& a, const BookRecord& b) {
        return keyBytes(a.key) < keyBytes(b.key);
    });
}

}  // namespace qv::test
