// The two editions share every type, file format and interface; they differ only in constants and
// in a few rules. Each module keeps its edition-dependent constants in a table of two rows, one
// per edition, and reads the row `kEdition` selects; rules that differ test `kTavrel`.
#pragma once

#ifndef QUENVAR_TAVREL
#define QUENVAR_TAVREL 0
#endif

namespace qv {

inline constexpr bool kTavrel = QUENVAR_TAVREL != 0;
inline constexpr int kEdition = kTavrel ? 1 : 0;

struct EditionTexts {
    const char* name;    // "id name" and the banner
    const char* author;  // "id author"
    const char* about;   // the value of the UCI_EngineAbout option
};

inline constexpr EditionTexts kEditionTexts[2] = {
    {"Quenvar 13.3", "the quenvar developers",
     "Quenvar 13.3.0.5, a UCI chess engine by the quenvar developers"},
    {"Quenvar Tavrel", "the quenvar developers",
     "Quenvar Tavrel 13.8.06, a UCI chess engine by the quenvar developers"},
};
inline constexpr const EditionTexts& editionTexts = kEditionTexts[kEdition];

}  // namespace qv
