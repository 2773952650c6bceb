#include "book.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "movetext.h"
#include "regularfile.h"
#include "uci.h"

namespace qv {

OpLib opLib;
ToLearn toLearn;
int learningOn = 0;
char lrnFileName[lrnFileNameSize] = "";
LearnWriter learnWriter = ::write;

namespace {

void learningOff(const char* why) {
    learningOn = 0;
    errorUCI(why, lrnFileName);
}

constexpr const char* notRegularText = "learning file is not a regular file, learning off";

// The learning file, or -1: absent or not to be opened (silently), or no regular file (learning
// off).
int openLearningFile(int flags, off_t& size) {
    bool notRegular = false;
    const int fd = openRegular(lrnFileName, flags, size, notRegular);
    if (notRegular) learningOff(notRegularText);
    return fd;
}

// Starts at the highest byte and shifts down to the lowest, so the bytes 34 12 (hex) give 0x1234
// on a host of either byte order.
uint64_t readLe(const unsigned char* bytes, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

void writeLe(uint64_t v, unsigned char* bytes, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct Candidate {
    Move move;
    int16_t weight;
};

}  // namespace

BookEntry decodeBookEntry(const unsigned char bytes[bookRecordSize]) {
    BookEntry e;
    e.key = readLe(bytes, 8);
    e.move = static_cast<Move>(readLe(bytes + 8, 2));
    // The cast through int16_t restores the sign: stored bytes FF FF become -1, not 65535.
    e.weight = static_cast<int16_t>(readLe(bytes + 10, 2));
    return e;
}

LearnEntry decodeLearnEntry(const unsigned char bytes[learnRecordSize]) {
    LearnEntry e;
    e.key = readLe(bytes, 8);
    e.move = static_cast<Move>(readLe(bytes + 8, 2));
    e.result = static_cast<int16_t>(readLe(bytes + 10, 2));
    return e;
}

void encodeLearnEntry(const LearnEntry& entry, unsigned char bytes[learnRecordSize]) {
    writeLe(entry.key, bytes, 8);
    writeLe(entry.move, bytes + 8, 2);
    writeLe(static_cast<uint16_t>(entry.result), bytes + 10, 2);
    writeLe(0, bytes + 12, 4);
}

// Key 0x0100 is stored as 00 01 and key 0x0002 as 02 00, so the numerically larger 0x0100 sorts
// first. A plain integer comparison would send the binary search the wrong way.
int compareBookKeys(uint64_t a, uint64_t b) {
    unsigned char ab[8], bb[8];
    writeLe(a, ab, 8);
    writeLe(b, bb, 8);
    return std::memcmp(ab, bb, 8);
}

// Record 1 lies at offset 0 and record 3 at offset 24. Rejecting n below 1 also ends the backward
// scan in findOpeningMove at the start of the file.
bool readBookEntry(std::FILE* file, int64_t n, BookEntry& out) {
    if (n < 1) return false;
    unsigned char bytes[bookRecordSize];
    if (fseeko(file, static_cast<off_t>((n - 1) * bookRecordSize), SEEK_SET) != 0) return false;
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
    out = decodeBookEntry(bytes);
    return true;
}

bool readLearnEntry(std::FILE* file, LearnEntry& out) {
    unsigned char bytes[learnRecordSize];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
    out = decodeLearnEntry(bytes);
    return true;
}

void OpLib::initOpenLib(const char* path, int learning) {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    nRecords = 0;
    if (path == nullptr) {
        errno = EINVAL;
        return;
    }
    // A directory opens for reading but is no book; a FIFO would block the open itself.
    off_t size = 0;
    bool notRegular = false;
    const int fd = openRegular(path, O_RDONLY, size, notRegular);
    if (fd < 0) return;
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        const int why = errno;
        close(fd);
        errno = why;
        return;
    }
    // Unbuffered: every lookup reads the records it needs from the file as it is now.
    std::setvbuf(f, nullptr, _IONBF, 0);
    file = f;
    nRecords = static_cast<int64_t>(size) / bookRecordSize;

    // A fresh seed for every book, so games do not repeat; the first draw is dropped.
    qv::srand(static_cast<unsigned>(std::time(nullptr)));
    qv::rand();

    learningOn = learning;
    if (learning != 0) {
        const size_t n = std::min(std::strlen(path), static_cast<size_t>(learnPathChars));
        std::memcpy(lrnFileName, path, n);
        std::memcpy(lrnFileName + n, ".lrn", 5);
    }
}

Move OpLib::findOpeningMove(Position& position, int, int selectivity) {
    // 1-2. Binary search in the byte order of the keys.
    if (file == nullptr) return noMove;
    const uint64_t key = position.hashKey;
    int64_t lo = 1, hi = nRecords, found = 0;
    BookEntry e;
    while (lo <= hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (!readBookEntry(file, mid, e)) return noMove;
        const int c = compareBookKeys(key, e.key);
        if (c < 0) {
            hi = mid - 1;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            found = mid;
            break;
        }
    }
    if (found == 0) return noMove;

    // 3. Candidates: the record found, then its neighbours backward, then forward. A move that is
    // not legal here is skipped as if its record were not there.
    Move legal[maxPseudoLegalMoves];
    const int nLegal = legalMovesOf(position, legal);
    auto isLegal = [&](Move m) { return std::find(legal, legal + nLegal, m) != legal + nLegal; };
    Candidate cand[maxBookCandidates];
    int n = 0;
    auto take = [&](const BookEntry& r) {
        if (isLegal(r.move)) cand[n++] = {r.move, r.weight};
    };
    take(e);
    for (int64_t i = found - 1; n < maxBookCandidates && readBookEntry(file, i, e) && e.key == key;
         --i)
        take(e);
    for (int64_t i = found + 1;
         n < maxBookCandidates && i <= nRecords && readBookEntry(file, i, e) && e.key == key; ++i)
        take(e);

    // 4. Learning: each record of this position moves weight toward or away from its move.
    off_t learnSize = 0;
    const int lfd = learningOn != 0 ? openLearningFile(O_RDONLY, learnSize) : -1;
    if (lfd >= 0) {
        if (std::FILE* lf = fdopen(lfd, "rb")) {
            bool any = false;
            LearnEntry last{};
            LearnEntry r;
            // The records the file held when it was opened, whole ones only.
            for (off_t left = learnSize / learnRecordSize; left > 0 && readLearnEntry(lf, r);
                 --left) {
                if (r.key != key) continue;
                const int64_t t = 200 * int64_t{r.result} + (position.side == black ? 100 : 0) - 50;
                for (int i = 0; i < n; ++i) {
                    const int64_t w = cand[i].weight;
                    if (cand[i].move == r.move)
                        cand[i].weight =
                            static_cast<int16_t>(w + t * (t < 0 ? w : 1000 - w) / 1000);
                    else if (n > 1)
                        cand[i].weight = static_cast<int16_t>(w - t / (n - 1));
                }
                last = r;
                any = true;
            }
            std::fclose(lf);
            if (any && last.result == 1 && isLegal(last.move)) return last.move;
        } else {
            close(lfd);
        }
    }

    // 5-6. Clamp, then drop the weights below the selectivity share of the total.
    int32_t total = 0, largest = 0;
    for (int i = 0; i < n; ++i) {
        cand[i].weight = static_cast<int16_t>(std::clamp<int>(cand[i].weight, 0, maxBookWeight));
        total += cand[i].weight;
        largest = std::max<int32_t>(largest, cand[i].weight);
    }
    if (total == 0) return noMove;
    const int64_t threshold = std::min<int64_t>(int64_t{selectivity} * total / 100, largest);
    for (int i = 0; i < n; ++i) {
        if (cand[i].weight < threshold) {
            total -= cand[i].weight;
            cand[i].weight = 0;
        }
    }

    // 7. Draw in proportion to the weights. The running sum is wide, so a total above the
    // generator's range still picks within it rather than wrapping.
    const int32_t r = qv::rand() % total;
    int32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += cand[i].weight;
        if (sum > r) return cand[i].move;
    }
    return noMove;
}

// The result and engineMoves may stay stale: a count of 0 keeps them from being used, and both are
// set again before they matter.
void initToLearn(ToLearn& record) {
    record.side = 0;
    record.count = 0;
}

void writeToLearn(ToLearn& record) {
    if (learningOn == 0) return;
    const int count = std::clamp<int>(record.count, 0, maxLearnMoves);
    if (count == 0) return;
    off_t size = 0;
    const int fd = openLearningFile(O_WRONLY | O_APPEND | O_CREAT, size);
    if (fd < 0) return;
    unsigned char bytes[maxLearnMoves * learnRecordSize];
    for (int i = 0; i < count; ++i) {
        const LearnEntry entry{record.keys[i], record.moves[i],
                               static_cast<int16_t>(record.result)};
        encodeLearnEntry(entry, bytes + i * learnRecordSize);
    }
    // A partial record at the end would shift every record appended after it.
    const off_t whole = size / learnRecordSize * learnRecordSize;
    bool ok = whole == size ? true : ftruncate(fd, whole) == 0;
    const size_t total = static_cast<size_t>(count) * learnRecordSize;
    for (size_t done = 0; ok && done < total;) {
        const ssize_t n = learnWriter(fd, bytes + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        if (n > 0) done += static_cast<size_t>(n);
    }
    if (!ok) {
        // Whatever part of the records was written comes off again.
        learningOff(ftruncate(fd, whole) == 0
                        ? "learning file write failed, learning off"
                        : "learning file write failed and could not be undone, learning off");
    }
    close(fd);
}

void learnBookMove(ToLearn& record, const Position& position, Move m) {
    if (record.side != position.side) {
        // The engine changed sides: the other side's moves are dropped unwritten.
        if (record.side != 0) initToLearn(record);
        record.side = position.side;
    }
    if (record.count < maxLearnMoves) {
        // The key is taken before the move is played, so a later lookup in the same position
        // matches it.
        record.keys[record.count] = position.hashKey;
        record.moves[record.count] = m;
        ++record.count;
        record.engineMoves = 0;
    }
}

void learnAfterSearch(ToLearn& record, int score) {
    if (record.count <= 0) return;
    // Both bounds are strict: 250 is still undecided, 251 writes +1. The reset afterwards makes
    // further searches do nothing until another book move is recorded.
    if (score > learnScoreMargin || score < -learnScoreMargin) {
        record.result = score > 0 ? 1 : -1;
        writeToLearn(record);
        initToLearn(record);
    } else {
        ++record.engineMoves;
    }
}

void learnGameEnd(ToLearn& record) {
    if (record.count <= 0) return;
    // With fewer undecided searches than this, the moves are discarded without a result.
    if (record.engineMoves >= learnDrawSearches) {
        record.result = 0;
        writeToLearn(record);
    }
    initToLearn(record);
}

}  // namespace qv
