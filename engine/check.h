// Always-on invariant check of the engine core. Release builds keep it: a violated invariant in
// the search must end the process with a report, never run on with a corrupted board.
#pragma once

// The heavier consistency checks (board, lists, key and score recomputed after make and unmake)
// run in Debug builds, where CMake defines QUENVAR_DEBUG.
#ifdef QUENVAR_DEBUG
#define QV_DEBUG_CHECKS 1
#else
#define QV_DEBUG_CHECKS 0
#endif

namespace qv {

[[noreturn]] void checkFailed(const char* condition, const char* function, const char* file,
                              int line);

}  // namespace qv

#define QV_CHECK(cond)                                              \
    do {                                                            \
        if (!(cond)) [[unlikely]]                                   \
            ::qv::checkFailed(#cond, __func__, __FILE__, __LINE__); \
    } while (0)
