#include "position.h"

namespace qv {

// Link stub until the pawn-ending recogniser lands.
void Position::kpkTerminal() {}

}  // namespace qv
