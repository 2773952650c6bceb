// Always-on invariant check of the engine core. Release builds keep it: a violated invariant in
// the search must end the process with a report, never run on with a corrupted board.
#pragma once

namespace qv {

[[noreturn]] void checkFailed(const char* condition, const char* function, const char* file,
                              int line);

}  // namespace qv

#define QV_CHECK(cond)                                              \
    do {                                                            \
        if (!(cond)) [[unlikely]]                                   \
            ::qv::checkFailed(#cond, __func__, __FILE__, __LINE__); \
    } while (0)
