/*
 * Checks the transposition table hashTab through its public calls, mostly on a 1 MiB table that
 * HashTest builds before a test and closes after it. The path followed is that of a search:
 * addPrevHash collects the keys of the game, startMove advances the generation and marks those
 * keys, findAndGrab claims a slot for a thread, storeResult or release ends the claim, and endMove
 * erases the marks. The table, hashTabUsed, the key history and ep are globals, so the tests set
 * or reset what they depend on. Many cases write entries directly to reach states that claims
 * alone would not give.
 */
#include "hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "interface.h"
#include "position.h"

namespace qv {
namespace {

constexpr int64_t MiB = 1024 * 1024;

// --- Allocation ---------------------------------------------------------------------------------

// An allocator that refuses the first `failures` requests (all of them when negative).
struct FakeAllocator {
    // The state is static because allocate has no object to work on. It therefore survives from
    // one case to the next: a test has to clear the list and set the failure count before it calls
    // init.
    static inline std::vector<int64_t> tried;
    static inline int failures = 0;
    static inline size_t lastSize = 0;
    static void* allocate(size_t count, size_t size) {
        // The size is noted before any refusal, so the list also shows the requests that failed.
        tried.push_back(static_cast<int64_t>(count * size));
        lastSize = size;
        if (failures < 0) return nullptr;
        if (failures > 0) {
            --failures;
            return nullptr;
        }
        // The memory comes back zeroed, which is the state of an empty entry.
        return std::calloc(count, size);
    }
};

// All sizes are in bytes. The list holds the requests in the order init must make them, and a
// result of 0 means that no table is held.
struct InitCase {
    const char* name;
    int64_t request;
    int failures;
    std::vector<int64_t> tried;
    int64_t result;
};

TEST(HashInit, ShrinksByQuarterDownToTheFloor) {
    // Each retry asks for three quarters of the last request, in whole 16-byte entries, but only
    // after a refusal above 4 MiB. So 4423680 still leads to 3317760, and there it ends. From
    // 4194320, three quarters are 3145740, rounded down to 3145728. Forty bytes hold two entries,
    // fewer than the four slots of a bucket, so nothing is requested.
    const InitCase cases[] = {
        {"10 MiB refused throughout",
         10 * MiB,
         -1,
         {10485760, 7864320, 5898240, 4423680, 3317760},
         0},
        {"4 MiB refused is not retried", 4 * MiB, -1, {4194304}, 0},
        {"just above 4 MiB is retried once", 4 * MiB + 16, -1, {4194320, 3145728}, 0},
        {"third request granted", 10 * MiB, 2, {10485760, 7864320, 5898240}, 5898240},
        {"odd size rounds down to whole entries", MiB + 5, 0, {1048576}, 1048576},
        {"too small for one bucket", 40, 0, {}, 0},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator::tried.clear();
        FakeAllocator::failures = c.failures;
        int64_t got = hashTab.init(c.request, FakeAllocator::allocate);
        EXPECT_EQ(FakeAllocator::tried, c.tried);
        EXPECT_EQ(got, c.result);
        // Without a request lastSize still holds the value of an earlier case and says nothing
        // about this one.
        if (!c.tried.empty()) {
            EXPECT_EQ(FakeAllocator::lastSize, sizeof(HashEntry));
        }
        if (c.result == 0) {
            EXPECT_EQ(hashTab.entries, nullptr);
        } else {
            ASSERT_NE(hashTab.entries, nullptr);
            EXPECT_EQ(hashTabSize * 16, c.result);
        }
        // This also runs after a failed init, so close must cope with a table that was not
        // allocated.
        hashTab.close();
    }
}

// The front end may be left without a table, so the calls used during a search must then be
// harmless: claims and lookups give null, usage gives 0, and marking a recorded key does nothing.
// A 4 MiB request is refused once and not retried.
TEST(HashInit, NoTableMeansNoEntries) {
    FakeAllocator::failures = -1;
    ASSERT_EQ(hashTab.init(4 * MiB, FakeAllocator::allocate), 0);
    uint32_t oldWord = 0;
    EXPECT_EQ(hashTab.findAndGrab(1234, 10, 2, oldWord), nullptr);
    EXPECT_EQ(hashTab.find(1234), nullptr);
    EXPECT_EQ(hashTab.usage(), 0);
    addPrevHash(1234, 0);
    hashTab.startMove(1, 1);
    hashTab.endMove();
    addPrevHash(0, -1);
}

TEST(HashInit, ReplacesHeldTableWithZeroedOne) {
    ASSERT_EQ(hashTab.init(MiB), MiB);
    // Every 97th entry is made dirty, which spreads the traces over the whole table. The check
    // after the second init looks at all entries, since leftovers could turn up anywhere.
    for (int64_t i = 0; i < hashTabSize; i += 97) {
        hashTab.entries[i].key = 0x5555 + i;
        hashTab.entries[i].depth = 9;
    }
    hashTab.generation = 7;
    // The first table must be freed (the leak checker of the sanitizer build sees it otherwise).
    ASSERT_EQ(hashTab.init(MiB), MiB);
    EXPECT_EQ(hashTab.generation, 0);
    int64_t dirty = 0;
    for (int64_t i = 0; i < hashTabSize; ++i)
        if (hashTab.entries[i].key != 0 || hashTab.entries[i].depth != 0) ++dirty;
    EXPECT_EQ(dirty, 0);
    hashTab.close();
    EXPECT_EQ(hashTab.entries, nullptr);
}

// --- Table fixture ------------------------------------------------------------------------------

class HashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // entries without checking for null.
        ASSERT_EQ(hashTab.init(MiB), MiB);
        // The key history is separate from the table and outlives close, so it is reset on its
        // own, here and in TearDown.
        addPrevHash(0, -1);
    }
    void TearDown() override {
        hashTab.close();
        addPrevHash(0, -1);
    }
    // The n-th key sharing the bucket of `base`.
    static uint64_t sameBucket(uint64_t base, int n) {
        // Adding multiples of the modulus leaves the remainder alone. With 1 MiB there are 65536
        // entries and the modulus is 65533, so 4242 and 69775 (n = 1) both start at entry 4242.
        // This holds only while the sum stays below 2^64.
        return base + static_cast<uint64_t>(n) * static_cast<uint64_t>(hashTabSize - 3);
    }
    static HashEntry& slot(uint64_t key, int s) {
        // The modulus is three less than the entry count so that the last bucket still has four
        // slots: the highest start is 65532, and slot 3 is then entry 65535.
        return hashTab.entries[key % static_cast<uint64_t>(hashTabSize - 3) + s];
    }
    // Writes a slot without claiming it, so hashTabUsed does not change. The low byte of the flags
    // is the owner: 0 leaves the slot free, and 5 makes it look held by thread 5.
    static void put(HashEntry& e, uint64_t key, int depth, int generation, uint32_t flags = 0,
                    int score = 0, Move move = noMove) {
        e.key = key;
        e.depth = static_cast<uint8_t>(depth);
        e.generation = static_cast<int8_t>(generation);
        e.flagsScore = hashWord(flags, score);
        e.move = move;
    }
};

// The entry is still claimed when the table is cleared, so the claim goes too. The count of used
// slots is left to startMove, which is why it stays at 1.
TEST_F(HashTest, ClearZeroesEntriesButKeepsGenerationAndCount) {
    hashTab.generation = 6;
    uint32_t oldWord;
    ASSERT_NE(hashTab.findAndGrab(77, 10, 2, oldWord), nullptr);
    EXPECT_EQ(hashTabUsed.load(), 1);
    hashTab.clear();
    EXPECT_EQ(hashTab.find(77), nullptr);
    EXPECT_EQ(slot(77, 0).flagsScore, 0u);
    EXPECT_EQ(hashTab.generation, 6);
    EXPECT_EQ(hashTabUsed.load(), 1);
}

// --- Slot choice --------------------------------------------------------------------------------

struct SlotState {
    int depth;  // 0 with owner 0: empty
    int generation;
    int owner;
    bool holdsKey;  // holds the probed key
};

// One probe of a full bucket description: the claim asks for depth wanted as thread 2 and must end
// in slot expected.
struct ReplaceCase {
    const char* name;
    int generation;  // the table's current generation
    SlotState slots[4];
    int wanted;
    int expected;  // slot index, -1 for no slot
};

TEST_F(HashTest, ReplacementOrder) {
    // Age is the number of searches since the entry was written, modulo 16. In the case on
    // age*256-depth, slot 0 gives 256 - 10 = 246 and slot 1 gives 512 - 100 = 412, so the deeper
    // but older entry goes. An entry of the current search has age 0 and gives way only to a
    // greater depth: 13 replaces 12, but 12 does not.
    const ReplaceCase cases[] = {
        {"older search replaced whatever its depth",
         5,
         {{200, 4, 0, false}, {10, 5, 0, false}, {10, 5, 0, false}, {10, 5, 0, false}},
         2,
         0},
        {"generation 15 is one search before 0",
         0,
         {{60, 0, 0, false}, {200, 15, 0, false}, {60, 0, 0, false}, {60, 0, 0, false}},
         2,
         1},
        {"current search: deeper claim replaces",
         5,
         {{12, 5, 0, false}, {20, 5, 0, false}, {20, 5, 0, false}, {20, 5, 0, false}},
         13,
         0},
        {"current search: equal depth does not",
         5,
         {{12, 5, 0, false}, {20, 5, 0, false}, {20, 5, 0, false}, {20, 5, 0, false}},
         12,
         -1},
        {"equal candidates: the lower slot",
         5,
         {{30, 5, 0, false}, {12, 5, 0, false}, {12, 5, 0, false}, {30, 5, 0, false}},
         13,
         1},
        {"highest age*256-depth wins",
         5,
         {{10, 4, 0, false}, {100, 3, 0, false}, {5, 5, 0, false}, {5, 5, 0, false}},
         13,
         1},
        {"a claimed slot is never replaced",
         5,
         {{1, 1, 3, false}, {50, 5, 0, false}, {50, 5, 0, false}, {50, 5, 0, false}},
         20,
         -1},
        {"a game mark is never replaced",
         5,
         {{255, 1, 1, false}, {254, 5, 0, false}, {254, 5, 0, false}, {254, 5, 0, false}},
         254,
         -1},
        {"empty slot preferred to a replaceable one",
         5,
         {{10, 1, 0, false}, {0, 0, 0, false}, {10, 1, 0, false}, {0, 0, 0, false}},
         13,
         1},
        {"key found beyond an empty slot",
         5,
         {{0, 0, 0, false}, {30, 5, 0, false}, {20, 2, 0, true}, {0, 0, 0, false}},
         13,
         2},
        {"key found in a slot claimed by nobody else",
         5,
         {{40, 5, 0, false}, {40, 5, 0, false}, {40, 5, 0, false}, {40, 5, 0, true}},
         60,
         3},
    };
    const uint64_t key = 0x123456789ABCDEFull;
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        hashTab.clear();
        hashTab.generation = static_cast<int8_t>(c.generation);
        HashEntry before[4];
        for (int s = 0; s < 4; ++s) {
            const SlotState& st = c.slots[s];
            // The filler keys start at n = 1, so none of them equals the probed key by accident.
            uint64_t k = st.holdsKey ? key : sameBucket(key, s + 1);
            uint32_t flags = static_cast<uint32_t>(st.owner) | (st.depth == 255 ? 0x2000 : 0x8000);
            if (st.depth == 0 && st.owner == 0) flags = 0;
            // Each slot gets its own score and move, so data taken from the wrong slot shows up in
            // the comparisons below.
            put(slot(key, s), k, st.depth, st.generation, flags, 17 * s, makeMove(0x11, 0x22 + s));
            before[s] = slot(key, s);
        }
        // A recognisable start value makes the later comparison fail if findAndGrab does not write
        // the old word.
        uint32_t oldWord = 0xDEAD;
        HashEntry* e = hashTab.findAndGrab(key, c.wanted, 2, oldWord);
        if (c.expected < 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_EQ(e, &slot(key, c.expected));
            EXPECT_EQ(oldWord, before[c.expected].flagsScore);
            EXPECT_EQ(e->owner(), 2);
            EXPECT_EQ(e->key, key);
            EXPECT_EQ(e->generation, c.generation);
            // A slot that already holds the key keeps its depth and move, which the search can
            // use. A slot taken from another key must lose them, or the new key would appear to
            // have a result of the old one.
            if (c.slots[c.expected].holdsKey) {
                EXPECT_EQ(e->depth, before[c.expected].depth);
                EXPECT_EQ(e->move, before[c.expected].move);
            } else {
                EXPECT_EQ(e->depth, 0);
                EXPECT_EQ(e->move, noMove);
            }
            // Flags but the owner byte, and the score, wait for the owner's store.
            EXPECT_EQ(e->flagsScore, before[c.expected].flagsScore | 2u);
        }
        // A claim may touch one slot at most. When no slot is expected, all four are compared.
        for (int s = 0; s < 4; ++s) {
            if (s == c.expected) continue;
            EXPECT_EQ(slot(key, s).key, before[s].key) << "slot " << s;
            EXPECT_EQ(slot(key, s).flagsScore, before[s].flagsScore) << "slot " << s;
            EXPECT_EQ(slot(key, s).depth, before[s].depth) << "slot " << s;
        }
    }
}

TEST_F(HashTest, FindReturnsTheSlotHoldingTheKeyOnly) {
    const uint64_t key = 0xFEDCBA9876543210ull;
    EXPECT_EQ(hashTab.find(key), nullptr);
    // Slot 0 holds another key and slots 1 and 2 are empty, so find must look through the whole
    // bucket and not stop at the first empty slot.
    put(slot(key, 0), sameBucket(key, 1), 10, 0);
    put(slot(key, 3), key, 20, 0, 3 | 0x4000);  // owned by thread 3: find does not care
    EXPECT_EQ(hashTab.find(key), &slot(key, 3));
    // Equal in the low bits is not equal.
    EXPECT_EQ(hashTab.find(key ^ (1ull << 63)), nullptr);
}

// --- Claims -------------------------------------------------------------------------------------

TEST_F(HashTest, NestedClaimAndRelease) {
    const uint64_t key = 4242;
    uint32_t outer, inner;
    HashEntry* e = hashTab.findAndGrab(key, 10, 3, outer);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(outer & 0xFF, 0u);
    EXPECT_EQ(e->owner(), 3);

    // The owner claims again: no swap, its own id comes back.
    EXPECT_EQ(hashTab.findAndGrab(key, 10, 3, inner), e);
    // The low byte of the old word tells the caller how it stands: 0 means a new claim, its own id
    // a nested one, and another id that the entry is only readable.
    EXPECT_EQ(inner & 0xFF, 3u);
    // The flags from the inner old word still contain owner 3. Writing them back is what keeps the
    // outer claim alive.
    e->storeResult(8, makeMove(0x01, 0x22), -40, wordFlags(inner) | boundUpper);
    EXPECT_EQ(e->owner(), 3) << "the inner store keeps the outer claim";
    EXPECT_EQ(e->loadScore(), -40);

    // Another thread sees the entry but does not get it.
    uint32_t seen;
    EXPECT_EQ(hashTab.findAndGrab(key, 10, 4, seen), e);
    EXPECT_EQ(seen & 0xFF, 3u);
    EXPECT_EQ(e->owner(), 3);
    // Nor may it take another key's place in an owned slot.
    put(slot(key, 1), sameBucket(key, 1), 30, 0, 5);
    put(slot(key, 2), sameBucket(key, 2), 30, 0, 5);
    put(slot(key, 3), sameBucket(key, 3), 30, 0, 5);
    // Slot 0 belongs to thread 3 and the others to thread 5. Depth 254 would beat each of them, so
    // only the ownership can cause the refusal.
    EXPECT_EQ(hashTab.findAndGrab(sameBucket(key, 9), 254, 4, seen), nullptr);

    // The outer release puts back the flags seen before the first claim and keeps the score.
    e->release(outer);
    EXPECT_EQ(e->owner(), 0);
    EXPECT_EQ(e->loadFlags(), wordFlags(outer));
    EXPECT_EQ(e->loadScore(), -40);
    EXPECT_EQ(hashTab.findAndGrab(key, 10, 4, seen), e);
    EXPECT_EQ(e->owner(), 4);
}

TEST_F(HashTest, StoreEndsClaimWithOwnerFromOldWord) {
    uint32_t oldWord;
    HashEntry* e = hashTab.findAndGrab(99, 12, 7, oldWord);
    ASSERT_NE(e, nullptr);
    // The slot was free before the claim, so the owner byte taken from the old word is 0 and the
    // store itself frees the entry. No release follows.
    e->storeResult(12, makeMove(0x10, 0x30), 123, (oldWord & hashOwnerMask) | boundExact);
    EXPECT_EQ(e->owner(), 0);
    const HashEntry* f = hashTab.find(99);
    ASSERT_EQ(f, e);
    EXPECT_EQ(f->loadDepth(), 12);
    EXPECT_EQ(f->loadMove(), makeMove(0x10, 0x30));
    EXPECT_EQ(f->loadScore(), 123);
    EXPECT_EQ(f->loadFlags(), boundExact);
}

// Depth 255 is kept for game marks, so results are limited to 0 to 254. Cutting to a byte instead
// would turn 300 into 44, and -1 into 255, the depth of a mark.
TEST_F(HashTest, StoredDepthStopsBelowTheMarkDepth) {
    const struct {
        int asked;
        int stored;
    } cases[] = {{0, 0}, {13, 13}, {254, 254}, {255, 254}, {300, 254}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        uint32_t oldWord;
        HashEntry* e = hashTab.findAndGrab(555, 10, 2, oldWord);
        ASSERT_NE(e, nullptr);
        e->storeResult(c.asked, noMove, 0, wordFlags(oldWord) | boundLower);
        EXPECT_EQ(e->loadDepth(), c.stored);
    }
}

TEST_F(HashTest, ClaimByThreadIdZeroIsFatal) {
    // In this style the death test runs in a freshly started process, which avoids forking while
    // other threads may exist. Id 0 stands for a free slot and 256 does not fit in the owner byte,
    // so both must stop the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint32_t oldWord;
    EXPECT_DEATH(hashTab.findAndGrab(1, 10, 0, oldWord), "threadId");
    EXPECT_DEATH(hashTab.findAndGrab(1, 10, 256, oldWord), "threadId");
}

// Threads that probe a new key at the same instant: no slot ever has two owners, and a thread
// that owns nothing got a slot of the key that another thread owns. (A thread may claim a second
// slot for the key while the first owner has not yet written it; later probes use the first.)
TEST_F(HashTest, FourThreadsRaceForOneKey) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 200; ++round) {
        hashTab.clear();
        // Counting from round + 1 avoids key 0, which is what an empty entry holds.
        const uint64_t key = 1000003ull * (round + 1);
        std::barrier sync(kThreads);
        HashEntry* got[kThreads];
        uint32_t old[kThreads];
        bool owns[kThreads];
        bool holdsKey[kThreads];
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                sync.arrive_and_wait();
                // Ids begin at 2, because 0 means free and 1 is the owner of game marks.
                got[t] = hashTab.findAndGrab(key, 10, t + 2, old[t]);
                owns[t] = got[t] != nullptr && got[t]->owner() == t + 2;
                sync.arrive_and_wait();  // every thread has probed while the claims are held
                holdsKey[t] = got[t] != nullptr && got[t]->loadKey() == key;
                // Nobody may release until all threads have read their slot's key; otherwise a
                // slot could change hands before the reading.
                sync.arrive_and_wait();
                // Only an owner releases. A thread that merely got the pointer would end the claim
                // of another.
                if (owns[t]) got[t]->release(old[t]);
            });
        }
        for (std::thread& th : threads) th.join();
        int owners = 0;
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_NE(got[t], nullptr) << "round " << round;
            ASSERT_TRUE(holdsKey[t]) << "round " << round;
            bool ownedBySomeone = false;
            for (int u = 0; u < kThreads; ++u) {
                if (u != t && owns[t] && owns[u]) {
                    ASSERT_NE(got[t], got[u]) << "round " << round;
                }
                // Here u may equal t, so an owner satisfies the check by itself, while a thread
                // without a claim needs another owner of the same slot.
                if (owns[u] && got[u] == got[t]) ownedBySomeone = true;
            }
            ASSERT_TRUE(ownedBySomeone) << "round " << round;
            owners += owns[t];
        }
        ASSERT_GE(owners, 1);
        EXPECT_EQ(hashTab.find(key)->owner(), 0) << "every claim ended";
    }
}

TEST_F(HashTest, FourThreadsFillOneBucket) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 200; ++round) {
        hashTab.clear();
        const uint64_t base = 7919ull * (round + 1);
        // The main thread takes part as well, hence one more than kThreads. Its three waits match
        // those of the workers: start together, all claims made, fifth probe done.
        std::barrier sync(kThreads + 1);
        HashEntry* got[kThreads];
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                uint32_t old;
                sync.arrive_and_wait();
                got[t] = hashTab.findAndGrab(sameBucket(base, t), 10, t + 2, old);
                sync.arrive_and_wait();
                sync.arrive_and_wait();  // the main thread probes while all claims are held
                if (got[t] != nullptr) got[t]->release(old);
            });
        }
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        uint32_t old;
        // Depth 254 would win against any replaceable entry, so null shows that all four slots are
        // protected by their claims.
        HashEntry* fifth = hashTab.findAndGrab(sameBucket(base, 4), 254, 9, old);
        sync.arrive_and_wait();
        for (std::thread& th : threads) th.join();
        ASSERT_EQ(fifth, nullptr) << "round " << round;
        bool used[kThreads] = {};
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_NE(got[t], nullptr) << "round " << round;
            int s = static_cast<int>(got[t] - &slot(base, 0));
            ASSERT_TRUE(s >= 0 && s < kThreads);
            ASSERT_FALSE(used[s]) << "two threads in one slot, round " << round;
            used[s] = true;
            EXPECT_EQ(got[t]->key, sameBucket(base, t));
        }
        // Each of the four claims took a fresh slot and counts once, and the refused fifth adds
        // nothing. The counter is then reset by hand because clear leaves it alone.
        EXPECT_EQ(hashTabUsed.load(), kThreads);
        hashTabUsed = 0;
    }
}

// --- Generations and usage ----------------------------------------------------------------------

TEST_F(HashTest, GenerationWrapsAndOptionalClearing) {
    // Generations run from 0 to 15, so the next search is 0 again. The second argument of
    // startMove asks for clearing, but it takes effect only when the first announces a new search.
    hashTab.generation = 15;
    uint32_t oldWord;
    HashEntry* e = hashTab.findAndGrab(31, 10, 2, oldWord);
    e->storeResult(10, noMove, 5, boundLower);
    hashTab.startMove(1, 0);
    EXPECT_EQ(hashTab.generation, 0);
    EXPECT_EQ(hashTabUsed.load(), 0);
    EXPECT_NE(hashTab.find(31), nullptr) << "no clearing asked";
    hashTab.startMove(0, 1);
    EXPECT_EQ(hashTab.generation, 0) << "no new search, no clearing";
    EXPECT_NE(hashTab.find(31), nullptr);
    hashTab.startMove(1, 1);
    EXPECT_EQ(hashTab.generation, 1);
    EXPECT_EQ(hashTab.find(31), nullptr);
}

TEST_F(HashTest, NewSearchClearsAsTheEngineParameterSays) {
    // With one argument, startMove takes the wish to clear from the global ep, so the parameters
    // are saved here and put back at the end.
    const UCIEngineParms saved = ep;
    uint32_t oldWord;
    hashTab.findAndGrab(31, 10, 2, oldWord)->storeResult(10, noMove, 5, boundLower);
    ep.clearHashEachSearch = 0;
    hashTab.startMove(1);
    EXPECT_NE(hashTab.find(31), nullptr);
    ep.clearHashEachSearch = 1;
    hashTab.startMove(0);
    EXPECT_NE(hashTab.find(31), nullptr) << "no new search, no clearing";
    hashTab.startMove(1);
    EXPECT_EQ(hashTab.find(31), nullptr);
    ep = saved;
}

TEST_F(HashTest, UsageCountsFreshClaims) {
    hashTab.startMove(1, 0);
    uint32_t oldWord;
    // Fresh slots count once each.
    for (uint64_t k = 1; k <= 100; ++k) {
        HashEntry* e = hashTab.findAndGrab(k * 1009, 10, 2, oldWord);
        ASSERT_NE(e, nullptr);
        e->storeResult(10, noMove, 0, boundLower);
    }
    EXPECT_EQ(hashTabUsed.load(), 100);
    // A stored entry of this search, claimed again, does not.
    uint32_t outer, inner;
    HashEntry* e = hashTab.findAndGrab(1009, 10, 2, outer);
    EXPECT_EQ(hashTabUsed.load(), 100);
    // Nor does a nested claim.
    hashTab.findAndGrab(1009, 10, 2, inner);
    EXPECT_EQ(hashTabUsed.load(), 100);
    e->release(outer);
    // An entry of an older search does.
    put(slot(50000, 0), 50000, 30, hashTab.generation - 1);
    hashTab.findAndGrab(50000, 10, 2, oldWord)->release(oldWord);
    EXPECT_EQ(hashTabUsed.load(), 101);
    // Usage is in thousandths of the table, rounded down: 101 * 1000 / 65536 gives 1.
    EXPECT_EQ(hashTab.usage(), 101 * 1000 / hashTabSize);
    // A slot released at depth 0 counts every time, so the figure may pass 1000.
    for (int i = 0; i < 70000; ++i) hashTab.findAndGrab(3, 10, 2, oldWord)->release(oldWord);
    EXPECT_EQ(hashTabUsed.load(), 70101);
    // The 70000 further claims bring the count to 70101, and 70101000 / 65536 gives 1069.
    EXPECT_EQ(hashTab.usage(), static_cast<int>(70101 * 1000 / hashTabSize));
    EXPECT_GT(hashTab.usage(), 1000);
}

// --- Game-history marks -------------------------------------------------------------------------

TEST_F(HashTest, MarksCountOccurrences) {
    const uint64_t A = 0xA0A0A0A0A0A0A0A0ull, B = 0xB0B0B0B0B0B0B0B0ull, C = 0xC0C0C0C0C0C0C0C0ull;
    // A stored result of an earlier search for A becomes a mark too.
    hashTab.generation = 3;
    put(slot(A, 0), A, 40, 2, boundLower, 250, makeMove(0x04, 0x06));
    // The flags grow with each occurrence: 0x2000 for the first, 0x1000 more for the second and
    // 0x0800 more for the third. With owner 1 in the low byte, A seen three times gives 0x3801, B
    // seen twice 0x3001 and C 0x2001.
    const uint64_t game[] = {A, B, A, C, A, B};
    for (int clock = 0; clock < 6; ++clock) addPrevHash(game[clock], clock);
    hashTab.startMove(1, 0);
    const struct {
        uint64_t key;
        uint16_t flags;
    } marks[] = {{A, 0x3801}, {B, 0x3001}, {C, 0x2001}};
    for (const auto& m : marks) {
        const HashEntry* e = hashTab.find(m.key);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->loadFlags(), m.flags) << std::hex << m.key;
        EXPECT_EQ(e->loadDepth(), 255);
        EXPECT_EQ(e->loadScore(), 0);
        EXPECT_EQ(e->owner(), hashMarkThreadId);
    }
}

TEST_F(HashTest, MarksHeldForTheWholeSearchThenErased) {
    const uint64_t A = 0x1111222233334444ull, B = 0x5555666677778888ull;
    addPrevHash(A, 0);
    addPrevHash(B, 1);
    hashTab.startMove(1, 0);
    HashEntry* mark = hashTab.find(A);
    ASSERT_NE(mark, nullptr);

    // A search thread reads the mark but never gets it.
    uint32_t oldWord;
    EXPECT_EQ(hashTab.findAndGrab(A, 10, 2, oldWord), mark);
    EXPECT_EQ(mark->owner(), hashMarkThreadId);
    EXPECT_EQ(wordFlags(oldWord), 0x2001);
    // Nor does any deeper claim replace it, however many searches later.
    int markSlot = static_cast<int>(mark - &slot(A, 0));
    // With the other slots filled, the claim for a new key has to replace something and cannot
    // simply take an empty slot.
    for (int s = 0; s < 4; ++s)
        if (s != markSlot) put(slot(A, s), sameBucket(A, s + 1), 250, hashTab.generation);
    // Masking with 15 keeps the generation in its range: 1 + 9 gives 10, so all four entries are
    // now nine searches old.
    hashTab.generation = static_cast<int8_t>((hashTab.generation + 9) & 15);
    HashEntry* other = hashTab.findAndGrab(sameBucket(A, 7), 254, 2, oldWord);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, mark);
    other->release(oldWord);
    EXPECT_EQ(hashTab.find(A), mark);

    // endMove should remove marks and nothing else, so generation and count are noted first and
    // compared afterwards.
    int8_t generation = hashTab.generation;
    int64_t used = hashTabUsed.load();
    hashTab.endMove();
    EXPECT_EQ(hashTab.find(A), nullptr);
    EXPECT_EQ(hashTab.find(B), nullptr);
    EXPECT_EQ(mark->flagsScore, 0u);
    EXPECT_EQ(mark->depth, 0);
    EXPECT_EQ(mark->move, noMove);
    EXPECT_EQ(hashTab.generation, generation);
    EXPECT_EQ(hashTabUsed.load(), used);
}

TEST_F(HashTest, EndMoveErasesEveryDuplicateMark) {
    const uint64_t A = 0x0123012301230123ull;
    addPrevHash(A, 0);
    hashTab.startMove(1, 0);
    HashEntry* first = hashTab.find(A);
    // The bucket was empty, so the mark went into its first slot. The copies below rely on this
    // position.
    ASSERT_EQ(first, &slot(A, 0));
    slot(A, 2) = *first;  // a second mark of the same key further on
    put(slot(A, 1), A, 20, hashTab.generation, boundLower);  // same key, not a mark
    // endMove has to look at all four slots and tell a mark from a search result with the same
    // key. Stopping at the first match would leave the mark in slot 2 behind.
    hashTab.endMove();
    EXPECT_EQ(slot(A, 0).key, 0u);
    EXPECT_EQ(slot(A, 2).key, 0u);
    EXPECT_EQ(slot(A, 2).flagsScore, 0u);
    EXPECT_EQ(hashTab.find(A), &slot(A, 1)) << "a searched entry is not a mark";
}

TEST_F(HashTest, KeyWithoutRoomGetsNoMark) {
    const uint64_t A = 0x0BADC0DEull;
    // Thread 4 owns the whole bucket. startMove must not push out a claimed entry to place a mark,
    // so the position simply goes unmarked.
    for (int s = 0; s < 4; ++s) put(slot(A, s), sameBucket(A, s + 1), 30, 0, 4 | boundLower);
    addPrevHash(A, 0);
    hashTab.startMove(1, 0);
    EXPECT_EQ(hashTab.find(A), nullptr);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(slot(A, s).owner(), 4);
    // The history still contains A, so endMove must also cope with a key that has no mark.
    hashTab.endMove();
}

// Positions before a capture or pawn move cannot occur again, so clock 0 drops the six keys 900 to
// 905 and leaves 1900 as the only one to mark.
TEST_F(HashTest, HistoryRestartsAtAnIrreversibleMove) {
    for (int clock = 0; clock < 6; ++clock) addPrevHash(900 + clock, clock);
    addPrevHash(1900, 0);  // a capture or pawn move
    EXPECT_EQ(nPrevHash, 1);
    hashTab.startMove(1, 0);
    EXPECT_NE(hashTab.find(1900), nullptr);
    EXPECT_EQ(hashTab.find(903), nullptr);
    hashTab.endMove();
}

TEST_F(HashTest, HistoryPastClock100KeepsTheNewest101Keys) {
    // The multiplier is odd, so the products differ modulo 2^64 and each clock has a key of its
    // own.
    auto keyAt = [](int clock) { return 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(clock + 1); };
    // This adds 151 keys to a history with room for 101. The keys of clocks 0 to 49 fall out, and
    // the rest move down, so clock 50 ends at index 0 and clock 150 at index 100.
    for (int clock = 0; clock <= 150; ++clock) addPrevHash(keyAt(clock), clock);
    EXPECT_EQ(nPrevHash, prevHashKeys);
    EXPECT_EQ(prevHash[0], keyAt(50));
    EXPECT_EQ(prevHash[100], keyAt(150));
    hashTab.startMove(1, 0);
    EXPECT_EQ(hashTab.find(keyAt(49)), nullptr);
    for (int clock = 50; clock <= 150; ++clock) {
        const HashEntry* e = hashTab.find(keyAt(clock));
        ASSERT_NE(e, nullptr) << clock;
        EXPECT_EQ(e->loadFlags(), 0x2001) << clock;
    }
    hashTab.endMove();
    for (int clock = 50; clock <= 150; ++clock) EXPECT_EQ(hashTab.find(keyAt(clock)), nullptr);
}

}  // namespace
}  // namespace qv
