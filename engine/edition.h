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
};

inline constexpr EditionTexts kEditionTexts[2] = {
    {"quenvar 1.3", "the quenvar developers"},
    {"quenvar-tavrel 1.3", "the quenvar developers"},
};
inline constexpr const EditionTexts& editionTexts = kEditionTexts[kEdition];

}  // namespace qv
