#include "uci.h"

namespace qv {

int uciMain() { return 1; }

}  // namespace qv
