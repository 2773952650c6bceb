// Transposition table shared by every search thread, and the game-history marks it carries.
//
// Entry: 16 bytes, four adjacent slots per key (bucket i = key mod (size - 3)):
//   key         uint64  full position key, 0 when erased
//   flagsScore  uint32  flags in the low half, score (int16) in the high half
//   move        Move    best move, noMove when none
//   depth       uint8   searched depth byte; 0 empty, 255 a game-history mark (stores stop at 254)
//   generation  int8    0..15, the search generation of the last claim
// flags: bits 0-7 the owner's thread id (0 free), 0x2000 on the owner's search path or a game
// mark, 0x1000/0x0800 mark counts, 0x4000 upper bound, 0x8000 lower bound.
//
// Claim rule: a thread owns an entry once a compare-and-swap of the flags-and-score word has put
// its id into the owner byte (a nested claim by the same thread costs nothing). Only the owner
// writes an owned entry; it ends the claim with one release store of the whole word, the owner
// byte taken from the word it saw before its claim. Any thread may read any entry at any time:
// every field is a plain field reached through std::atomic_ref (relaxed), so a reader can see an
// entry mid-rewrite and treats what it reads as advice. The key is written just after the claim,
// so two threads that claim one new key at the same instant may each get a slot for it; probes
// then use the first. Thread 1 holds the game-history marks for the whole search, so nothing
// replaces them.
//
// init, clear, close, startMove, endMove and addPrevHash run only while no search runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "board.h"

namespace qv {

// Flag bits of an entry beside the bound bits of position.h.
inline constexpr uint32_t hashOwnerMask = 0x00FF;
inline constexpr uint16_t hashOnPath = 0x2000;
inline constexpr uint16_t hashSeenTwice = 0x1000;
inline constexpr uint16_t hashSeenThrice = 0x0800;

inline constexpr int hashMarkDepth = 255;   // depth byte of a game-history mark
inline constexpr int hashMaxDepth = 254;    // highest depth byte a search may store
inline constexpr int hashMarkThreadId = 1;  // the main thread owns the marks
inline constexpr int prevHashKeys = 101;    // game-history keys kept: clocks 0 to 100

// The flags-and-score word: flags in the low half, score in the high half.
inline constexpr uint32_t hashWord(uint32_t flags, int score) {
    return (flags & 0xFFFF) | (static_cast<uint32_t>(static_cast<uint16_t>(score)) << 16);
}
inline constexpr uint16_t wordFlags(uint32_t word) {
    return static_cast<uint16_t>(word);
}
inline constexpr int16_t wordScore(uint32_t word) {
    return static_cast<int16_t>(word >> 16);
}

struct HashEntry {
    alignas(std::atomic_ref<uint64_t>::required_alignment) uint64_t key;
    alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t flagsScore;
    Move move;
    uint8_t depth;
    int8_t generation;

    // Reads, any thread.
    uint64_t loadKey() const { return ref(key).load(std::memory_order_relaxed); }
    uint32_t loadWord() const { return ref(flagsScore).load(std::memory_order_relaxed); }
    uint16_t loadFlags() const { return wordFlags(loadWord()); }
    int16_t loadScore() const { return wordScore(loadWord()); }
    Move loadMove() const { return ref(move).load(std::memory_order_relaxed); }
    int loadDepth() const { return ref(depth).load(std::memory_order_relaxed); }
    int loadGeneration() const { return ref(generation).load(std::memory_order_relaxed); }
    int owner() const { return static_cast<int>(loadWord() & hashOwnerMask); }

    // Writes, owner only. The word store comes last: it publishes the rest and may end the claim.
    void storeKey(uint64_t k) { ref(key).store(k, std::memory_order_relaxed); }
    void storeMove(Move m) { ref(move).store(m, std::memory_order_relaxed); }
    // A search never writes the game-history depth byte: deeper results are kept as 254.
    void storeDepth(int depthByte) {
        int d = depthByte < 0 ? 0 : (depthByte > hashMaxDepth ? hashMaxDepth : depthByte);
        ref(depth).store(static_cast<uint8_t>(d), std::memory_order_relaxed);
    }
    void storeGeneration(int g) {
        ref(generation).store(static_cast<int8_t>(g), std::memory_order_relaxed);
    }
    void storeWord(uint32_t word) { ref(flagsScore).store(word, std::memory_order_release); }
    // New flags with the score the entry holds.
    void storeFlags(uint32_t flags) { storeWord(hashWord(flags, loadScore())); }
    // Ends a claim without writing a result: the flags as they were before the grab.
    void release(uint32_t oldWord) { storeFlags(wordFlags(oldWord)); }
    // Writes a search result; flags carry the owner byte wanted after the store.
    void storeResult(int depthByte, Move m, int score, uint32_t flags) {
        storeDepth(depthByte);
        storeMove(m);
        storeWord(hashWord(flags, score));
    }
    bool casWord(uint32_t& expected, uint32_t desired) {
        return ref(flagsScore)
            .compare_exchange_strong(expected, desired, std::memory_order_acquire,
                                     std::memory_order_relaxed);
    }

private:
    // Entries are never const objects; const readers need the same atomic view.
    template <class T>
    static std::atomic_ref<T> ref(const T& field) {
        return std::atomic_ref<T>(const_cast<T&>(field));
    }
};
static_assert(sizeof(HashEntry) == 16);
static_assert(std::is_trivially_copyable_v<HashEntry>);
static_assert(std::is_standard_layout_v<HashEntry>);
static_assert(offsetof(HashEntry, flagsScore) == 8 && offsetof(HashEntry, move) == 12 &&
              offsetof(HashEntry, depth) == 14 && offsetof(HashEntry, generation) == 15);
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint16_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free);
static_assert(std::atomic_ref<int8_t>::is_always_lock_free);

// Allocates count zeroed objects of size bytes, null on failure; the table is freed with free().
using HashAllocator = void* (*)(std::size_t count, std::size_t size);
void* callocTable(std::size_t count, std::size_t size);

struct Hash {
    HashEntry* entries;  // null when no table is held
    int8_t generation;   // 0..15

    // Frees any table held, then allocates bytes / 16 zeroed entries, shrinking by a quarter
    // while the allocation fails above 4 MiB. Returns the bytes obtained, 0 when none.
    int64_t init(int64_t bytes, HashAllocator allocate = callocTable);
    void clear();
    void close();
    // Starts a search: newSearch opens a new generation (clearing the table when clearTable is
    // set); every call plants the game-history marks.
    void startMove(int newSearch, int clearTable);
    // The same, clearing as the engine parameter clearHashEachSearch asks.
    void startMove(int newSearch);
    // Erases every game-history mark.
    void endMove();
    // Finds key's entry or a slot to replace and claims it for threadId; oldWord receives the
    // flags-and-score word seen before the claim. An entry of key owned by another thread comes
    // back unclaimed (read it, never write it). Null when no slot can be had.
    HashEntry* findAndGrab(uint64_t key, int wanted, int threadId, uint32_t& oldWord);
    // Read-only probe: the slot holding key, or null.
    HashEntry* find(uint64_t key) const;
    // Fresh claims in this generation per thousand entries; may exceed 1000.
    int usage() const;
};

extern Hash hashTab;
extern int64_t hashTabSize;               // entries
extern std::atomic<int64_t> hashTabUsed;  // fresh claims since the last new search
extern int32_t nPrevHash;                 // game-history keys held
extern uint64_t prevHash[prevHashKeys];   // oldest first; prevHash[nPrevHash - 1] is the newest

// Records the key of a game position with its half-move clock; clock 0 starts the history anew.
// Past a clock of 100 the oldest key is dropped, so every position must be reported in order.
void addPrevHash(uint64_t key, int halfMoveClock);

}  // namespace qv
