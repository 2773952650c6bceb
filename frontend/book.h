// The opening book and learning from the games played out of it.
//
// Book file: no header, a bare run of 12-byte little-endian records (key 8, move 2, weight 2),
// sorted by the key's eight bytes as stored, compared as byte strings: the least significant byte
// decides first, so the order is not the numeric one. The records of one position are adjacent.
// A trailing partial record is not counted. The file is read record by record and never cached.
//
// Learning file: the book path cut to learnPathChars characters with ".lrn" appended. 16-byte
// little-endian records (key 8, move 2, signed result 2, four zero bytes), only ever appended.
// A record says how a book move played in that position turned out: +1 the engine later stood
// above +250, -1 below -250, 0 a long game without either. Every lookup that finds the position
// reads the whole file back and shifts the weights of its candidates.
//
// Only regular files serve as book or learning file: anything else (a FIFO, a device, a
// directory) could block a read or never end it. A learning file that is no regular file, or an
// append to it that fails part-way, turns learning off for that file, said once in an info string;
// a failed append is cut back off first. The learning file is read, and appended to, in whole
// records only: a partial record at its end is left unread and cut off before the next append.
//
// Records are decoded byte by byte, never read as structs: a struct of these fields is padded.
//
// Legality: a book or learning move that is not a legal move of the position counts as absent,
// so a damaged book, a key collision or a stale learning file never yields an illegal move.
//
// Threads: everything here runs on the engine thread, or on the main thread while the engine
// thread is idle; nothing is locked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine.h"

namespace qv {

inline constexpr int bookRecordSize = 12;
inline constexpr int learnRecordSize = 16;
// Candidates taken per position; further records of the same key are not read.
inline constexpr int maxBookCandidates = 104;
// Book weights count as 0..maxBookWeight.
inline constexpr int maxBookWeight = 1000;
// Characters of the book path kept in the learning file's name.
inline constexpr int learnPathChars = 192;
inline constexpr int lrnFileNameSize = learnPathChars + 4 + 1;

// One book record, decoded.
struct BookEntry {
    uint64_t key;
    Move move;
    int16_t weight;  // stored signed; used clamped to 0..maxBookWeight
};

// One learning record, decoded.
struct LearnEntry {
    uint64_t key;
    Move move;
    int16_t result;  // +1, 0, -1
};

BookEntry decodeBookEntry(const unsigned char bytes[bookRecordSize]);
LearnEntry decodeLearnEntry(const unsigned char bytes[learnRecordSize]);
void encodeLearnEntry(const LearnEntry& entry, unsigned char bytes[learnRecordSize]);

// The order of the book file: negative when key a sorts before key b, 0 when equal.
int compareBookKeys(uint64_t a, uint64_t b);

// Reads record n (numbered from 1) of a book; false on a short read.
bool readBookEntry(std::FILE* file, int64_t n, BookEntry& out);
// Reads the next record of a learning file; false on a short read.
bool readLearnEntry(std::FILE* file, LearnEntry& out);

struct OpLib {
    std::FILE* file = nullptr;  // the open book, null when none
    int64_t nRecords = 0;

    // (Re)opens the book at path and sets the learning switch; file stays null on failure, with
    // errno telling why (for the caller's report) and the learning switch and name unchanged.
    // Seeds the random generator from the clock.
    void initOpenLib(const char* path, int learning);
    // The book move of position, or noMove: a legal move drawn in proportion to the weights of
    // the position's records after learning, among those at least `selectivity` percent of the
    // total. The second argument is not used.
    Move findOpeningMove(Position& position, int unused, int selectivity);
};

inline constexpr int maxLearnMoves = 100;
// A book line counts as decided once a search scores beyond this.
inline constexpr int learnScoreMargin = 250;
// Searches after the last book move without a decision after which a game end writes a draw.
inline constexpr int learnDrawSearches = 40;

// The current game's book moves, written to the learning file once the game's outcome shows.
struct ToLearn {
    int32_t side;         // whose book moves: 1 white, -1 black, 0 none yet
    int32_t result;       // the result to write
    int32_t count;        // book moves recorded
    int32_t engineMoves;  // searches since the last book move without a decisive score
    Move moves[maxLearnMoves];
    uint64_t keys[maxLearnMoves];
};

extern OpLib opLib;
extern ToLearn toLearn;
// The learning switch of the last book opened, and its learning file's name.
extern int learningOn;
extern char lrnFileName[lrnFileNameSize];

// The write the learning file's appends go through (write(2) by default); tests inject one that
// fails part-way.
using LearnWriter = ssize_t (*)(int fd, const void* bytes, size_t count);
extern LearnWriter learnWriter;

// Forgets the recorded book moves.
void initToLearn(ToLearn& record);
// Appends the record's entries to the learning file with its result. A file that cannot be opened
// gets nothing, silently; an append that fails part-way is undone and turns learning off.
void writeToLearn(ToLearn& record);

// The three learning steps of a game, each called in one line by the search commands:
// - a book move m was found in position (and is about to be played);
void learnBookMove(ToLearn& record, const Position& position, Move m);
// - a search ended with the main line scored `score` (the side to move's view): a decisive score
//   writes the record with its result;
void learnAfterSearch(ToLearn& record, int score);
// - the game ends (ucinewgame, quit): a long undecided game writes a draw; the record is reset.
void learnGameEnd(ToLearn& record);

}  // namespace qv
