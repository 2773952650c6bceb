#include "enginethread.h"

namespace qv {

// Stands in until the search commands land: a posted search runs nothing.
bool cmdThink(char*, char**, int) {
    return false;
}

}  // namespace qv
