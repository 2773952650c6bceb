#include <cstdio>
#include <cstdlib>

#include "uci.h"

// The process ends without static destructors: engine and search threads may still be running.
int main(int, char**) {
    const int status = qv::uciMain();
    std::fflush(stdout);
    std::_Exit(status);
}
