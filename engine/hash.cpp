#include "hash.h"

#include <cstdlib>
#include <cstring>

#include "check.h"
#include "interface.h"

namespace qv {

Hash hashTab;
int64_t hashTabSize = 0;
std::atomic<int64_t> hashTabUsed{0};
int32_t nPrevHash = 0;
uint64_t prevHash[prevHashKeys];

namespace {

constexpr int64_t kEntryBytes = sizeof(HashEntry);
constexpr int64_t kShrinkFloor = 4 * 1024 * 1024;
constexpr int kSlots = 4;

HashEntry* bucketOf(const Hash& t, uint64_t key) {
    return t.entries + key % static_cast<uint64_t>(hashTabSize - (kSlots - 1));
}

// An empty slot is taken at once; a claimed one is never taken.
bool isEmpty(const HashEntry& e, uint32_t word) {
    return e.loadDepth() == 0 && (word & hashOwnerMask) == 0;
}
// Age counts searches back, modulo 16: an older slot is always worth more than a deeper one.
int replaceValue(const Hash& t, const HashEntry& e) {
    return ((t.generation - e.loadGeneration()) & 15) * 256 - e.loadDepth();
}

}  // namespace

void* callocTable(std::size_t count, std::size_t size) {
    return std::calloc(count, size);
}

int64_t Hash::init(int64_t bytes, HashAllocator allocate) {
    close();
    generation = 0;
    hashTabUsed.store(0, std::memory_order_relaxed);
    hashTabSize = bytes / kEntryBytes;
    // A bucket needs four slots.
    if (hashTabSize < kSlots) {
        hashTabSize = 0;
        return 0;
    }
    void* mem = allocate(static_cast<std::size_t>(hashTabSize), kEntryBytes);
    while (mem == nullptr && bytes > kShrinkFloor) {
        bytes = bytes / 4 * 3;
        hashTabSize = bytes / kEntryBytes;
        mem = allocate(static_cast<std::size_t>(hashTabSize), kEntryBytes);
    }
    if (mem == nullptr) {
        hashTabSize = 0;
        return 0;
    }
    entries = static_cast<HashEntry*>(mem);
    return hashTabSize * kEntryBytes;
}

void Hash::clear() {
    if (entries != nullptr)
        std::memset(static_cast<void*>(entries), 0, static_cast<size_t>(hashTabSize * kEntryBytes));
}

void Hash::close() {
    std::free(entries);
    entries = nullptr;
    hashTabSize = 0;
}

void Hash::startMove(int newSearch, int clearTable) {
    if (newSearch != 0) {
        generation = static_cast<int8_t>((generation + 1) & 15);
        if (clearTable != 0) clear();
        hashTabUsed.store(0, std::memory_order_relaxed);
    }
    // Newest first: a key met again finds its own mark (a nested claim) and counts up.
    for (int i = nPrevHash - 1; i >= 0; --i) {
        uint32_t oldWord;
        HashEntry* e = findAndGrab(prevHash[i], hashMarkDepth, hashMarkThreadId, oldWord);
        if (e == nullptr || e->owner() != hashMarkThreadId) continue;
        uint32_t flags = e->loadFlags();
        bool marked = e->loadDepth() == hashMarkDepth && (flags & hashOnPath) != 0;
        uint32_t count = !marked                   ? hashOnPath
                         : (flags & hashSeenTwice) ? hashOnPath | hashSeenTwice | hashSeenThrice
                                                   : hashOnPath | hashSeenTwice;
        std::atomic_ref<uint8_t>(e->depth).store(hashMarkDepth, std::memory_order_relaxed);
        e->storeWord(hashWord(count | hashMarkThreadId, 0));
    }
}

void Hash::startMove(int newSearch) {
    startMove(newSearch, ep.clearHashEachSearch);
}

void Hash::endMove() {
    // Every slot of the bucket: a mark left behind would score its position 0 in later searches.
    if (entries == nullptr) return;
    for (int i = nPrevHash - 1; i >= 0; --i) {
        HashEntry* slot = bucketOf(*this, prevHash[i]);
        for (int s = 0; s < kSlots; ++s) {
            HashEntry& e = slot[s];
            if (e.loadKey() != prevHash[i] || e.loadDepth() != hashMarkDepth) continue;
            e.storeKey(0);
            std::atomic_ref<uint8_t>(e.depth).store(0, std::memory_order_relaxed);
            e.storeMove(noMove);
            e.storeWord(0);
        }
    }
}

HashEntry* Hash::findAndGrab(uint64_t key, int wanted, int threadId, uint32_t& oldWord) {
    QV_CHECK(threadId >= 1 && threadId <= static_cast<int>(hashOwnerMask));
    // Without a table the search runs on and stores nothing.
    if (entries == nullptr) return nullptr;
    HashEntry* slot = bucketOf(*this, key);
    for (;;) {
        // 1. The key's own slot wins, then the first empty one, then the best replaceable one.
        HashEntry* chosen = nullptr;
        HashEntry* empty = nullptr;
        HashEntry* best = nullptr;
        int bestValue = -wanted;
        for (int s = 0; s < kSlots; ++s) {
            HashEntry& e = slot[s];
            uint32_t word = e.loadWord();
            if (e.loadKey() == key) {
                chosen = &e;
                break;
            }
            if (isEmpty(e, word)) {
                if (empty == nullptr) empty = &e;
            } else if ((word & hashOwnerMask) == 0) {
                int value = replaceValue(*this, e);
                if (value > bestValue) {
                    bestValue = value;
                    best = &e;
                }
            }
        }
        if (chosen == nullptr) chosen = empty != nullptr ? empty : best;
        // 2. Every slot is claimed or too valuable.
        if (chosen == nullptr) return nullptr;

        // 3. Claim it.
        oldWord = chosen->loadWord();
        int owner = static_cast<int>(oldWord & hashOwnerMask);
        if (owner == 0) {
            uint32_t expected = oldWord;
            if (!chosen->casWord(expected, oldWord | static_cast<uint32_t>(threadId))) continue;
            // Another thread may have refilled the slot between the scan and the claim.
            if (chosen->loadKey() != key && chosen->loadDepth() != 0 &&
                replaceValue(*this, *chosen) <= -wanted) {
                chosen->storeWord(oldWord);
                continue;
            }
        } else if (owner != threadId) {
            if (chosen->loadKey() == key) return chosen;
            continue;
        }

        // 4. Claimed: count a fresh slot, stamp the generation, take over a replaced slot.
        if (chosen->loadDepth() == 0 || chosen->loadGeneration() != generation)
            hashTabUsed.fetch_add(1, std::memory_order_relaxed);
        chosen->storeGeneration(generation);
        if (chosen->loadKey() != key) {
            chosen->storeKey(key);
            chosen->storeDepth(0);
            chosen->storeMove(noMove);
        }
        return chosen;
    }
}

HashEntry* Hash::find(uint64_t key) const {
    if (entries == nullptr) return nullptr;
    HashEntry* slot = bucketOf(*this, key);
    for (int s = 0; s < kSlots; ++s)
        if (slot[s].loadKey() == key) return &slot[s];
    return nullptr;
}

int Hash::usage() const {
    if (hashTabSize == 0) return 0;
    return static_cast<int>(hashTabUsed.load(std::memory_order_relaxed) * 1000 / hashTabSize);
}

void addPrevHash(uint64_t key, int halfMoveClock) {
    if (halfMoveClock < 0) {
        nPrevHash = 0;
        return;
    }
    if (halfMoveClock < prevHashKeys) {
        prevHash[halfMoveClock] = key;
        nPrevHash = halfMoveClock + 1;
        return;
    }
    // Past the room: keep the newest keys.
    std::memmove(prevHash, prevHash + 1, sizeof(prevHash) - sizeof(prevHash[0]));
    prevHash[prevHashKeys - 1] = key;
    nPrevHash = prevHashKeys;
}

}  // namespace qv
