// Endgame tablebases: the six operations the probe glue calls, over the Gaviota probing library.
//
// Tables. IInitializeTb scans the directories it is given for Gaviota files ("kqkr.gtb.cp4": the
// table's white pieces after the first 'k', its black pieces after the second) and numbers the
// materials it can use from 1. A material is found as it stands (a positive number) or with the
// colours exchanged (the negative number); one table serves both sides to move. Up to three
// pieces besides the kings, so no side ever has more than three of a kind.
//
// Index. The index function of a table packs the glue's square lists into 7-bit fields, low bits
// first: the table's white pieces kind by kind (pawn, knight, bishop, rook, queen; only as many
// slots as the material has), its white king, then the same for black, then the e.p. square
// (127: none). With invert set every square is mirrored rank for rank, so the index always
// describes the table's own colours; a square outside the board is stored as 127 and gives no
// value. L_TbtProbeTable unpacks the fields and asks the library.
//
// Values of L_TbtProbeTable, from the side to move's view: 32767 no value (unknown, illegal,
// unreadable); 0 a draw; a win in p plies (p odd) 32767 - (p + 1) / 2; a loss in p plies (p even,
// 0 = mated now) -32766 + p / 2.
//
// Files that would crash the library. The library trusts its files: an empty or damaged file can
// make it crash at the first probe. IInitializeTb therefore probes every table once in a child
// process first and keeps only the tables that answered there. The cp1 scheme is not used at all,
// because damage anywhere inside a cp1 file can crash the library long after that first probe.
//
// Files that would block the library. The library opens every file its directories hold under a
// table's name, and the open of a FIFO waits for a writer for good. Its opens go through
// qvTablebaseFopen, which opens regular files only (the build renames the library's fopen calls
// to it); a table file that is no regular file, an empty one, or one that gave no value in the
// child is left out and named in tablesLeftOut.
//
// Locking: none here. Every probe runs under the engine's score lock, one at a time;
// IInitializeTb and FTbSetCacheSize run only while no search runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The library's fopen: only a regular file opens for reading, without waiting on the way (a FIFO
// would block the open); every other mode opens as fopen does.
extern "C" std::FILE* qvTablebaseFopen(const char* path, const char* mode);

namespace qv {

// The no-value answer of L_TbtProbeTable.
inline constexpr int tbNoValue = 32767;

// Packs the square lists (first read as the table's white side, second as its black side) and
// the e.p. square into the table's index; invert is 1 when the board's colours are exchanged
// against the table.
using TbIndexFunction = unsigned long long (*)(unsigned* first, unsigned* second, unsigned epSquare,
                                               int invert);

// Finds the tables under paths (directories separated by ',', ';' or ':') and replaces the tables
// found before. Returns the largest piece count (kings included) of a usable table, 0 when none.
int IInitializeTb(const char* paths);
// A table file that the last IInitializeTb found but does not use, and why.
struct TableLeftOut {
    std::string file;
    const char* why;
};
const std::vector<TableLeftOut>& tablesLeftOut();

// Sizes the library's own read cache from bytes (the library cannot use the caller's block, so
// buffer is not used). Non-zero when the cache is usable.
int FTbSetCacheSize(void* buffer, unsigned long bytes);

// The table of the material counters (white P N B R Q, then black P N B R Q): positive as the
// colours stand, negative with the colours exchanged, 0 when there is none.
int IDescFindFromCounters(int* counters);
// Non-zero when table holds positions with sideIndex to move (0 white, 1 black).
int FRegisteredFun(int table, int sideIndex);
// The index function of table; null for a number that names no table.
TbIndexFunction PfnIndCalcFun(int table, int sideIndex);
// The value of the position with that index, sideIndex to move.
int L_TbtProbeTable(int table, int sideIndex, unsigned long long index);

}  // namespace qv
