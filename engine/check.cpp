/*
 * Reports a broken invariant on stderr and aborts; stdout is flushed first because abort need not
 * write out buffered text.
 */
#include "check.h"

#include <cstdio>
#include <cstdlib>

namespace qv {

void checkFailed(const char* condition, const char* function, const char* file, int line) {
    std::fflush(stdout);
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", condition,
                 function, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace qv
