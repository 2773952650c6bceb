#include "probe.h"

namespace qv {

// Stubs until the tablebases land: no table is ever found.
int IInitializeTb(const char*) {
    return 0;
}

int FTbSetCacheSize(void*, unsigned long) {
    return 0;
}

int dllEGTBProbe(char*, int, int, int*) {
    return 0;
}

}  // namespace qv
