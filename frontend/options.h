// The UCI options, the answers to `uci` and `setoption`, and the set-up of the engine from the
// options: the transposition table, the tablebases, the book and the parameter block.
//
// Option values are texts; numbers are read where they are used, saturating at the limits of
// their type, and a check value is on when it equals "true" in any case. Values are not compared
// with their ranges, except where a value out of range would reach arithmetic that cannot take
// it: those rows are read clamped to their range. Names are looked up without regard to case.
//
// Threads: everything here runs on the main thread. Once the engine thread exists, `setoption`
// changes a value only after the engine thread has gone idle, so no search reads an option, the
// book or the table while it changes; the engine thread reads options only while it runs a
// command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"

namespace qv {

// Longest value text kept; setoption drops the rest.
inline constexpr int maxOptionValueChars = 499;

// OptionEntry::flags: listed in the answer to `uci`; read as a number clamped to the range.
inline constexpr int optionListed = 0x01;
inline constexpr int optionClamped = 0x02;

struct OptionEntry {
    const char* name;  // as listed; looked up without regard to case
    int32_t flags;
    const char* defaultValue;
    const char* type;   // "spin", "check" or "string"
    const char* range;  // written after the default ("min 4 max 4095"), or empty
    char value[maxOptionValueChars + 1];
};

// The 16 options in listing order, ended by a row whose name is null.
inline constexpr int nOptions = 16;
extern OptionEntry option[nOptions + 1];

// The transposition-table size at engine start when the Hash value asks for none.
inline constexpr int minHashMB = 4;
inline constexpr int64_t oneMB = 1 << 20;

// The trial allocation of engineInitHash; tests inject an allocator that refuses large blocks.
extern HashAllocator hashTrialAllocator;

// Same length and the same characters after tolower.
bool myStringEqual(const char* a, const char* b);
// The row of that name, null when none.
OptionEntry* optionFind(const char* name);
// Stores a copy of text (cut at maxOptionValueChars) as the value; an unknown name does nothing.
void optionSet(const char* name, const char* text);
// The current value; an empty text for an unknown name.
const char* optionValue(const char* name);
// The value as a number, saturated at the limits of int32, and within the range for a row that
// is read clamped.
int32_t optionInt(const char* name);
// The value equals "true" without regard to case.
bool optionOn(const char* name);
// Every row's value set to its default; start-up does it once.
void optionDefaults();
// One "option name ..." line per listed row, the current value in the default's place.
void optionList();

// MultiPV as a search uses it: at least 1 and at most 50 (the legal moves cap it further).
int multiPVWanted();

bool cmdUCI(char* line, char** tokens, int count);
bool cmdSetOption(char* line, char** tokens, int count);

// Sets the engine up from the options; runs on the main thread before the engine thread exists.
bool engineInit();
// (Re)opens the engine with a table of about `bytes` (at most 4095 MB): a trial finds what can be
// had, and the table ends 1 MB smaller than the trial's block. Writes the "Hash size was reduced"
// error line when less than asked was obtained.
void engineInitHash(long long bytes, int tbPieces);
// Fills eParms from the options and hands it to the engine.
void initEngineParameters();
// The maxDepth word of eParms for a rating.
void setStrengthLimit(int elo);

}  // namespace qv
