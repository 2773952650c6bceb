#include "position.h"

#include <cstring>

namespace qv {

void Position::copyState(const Position& src) {
    std::memcpy(reinterpret_cast<char*>(this) + positionStateBegin,
                reinterpret_cast<const char*>(&src) + positionStateBegin,
                positionStateEnd - positionStateBegin);
    moveTop = moveStack;
}

}  // namespace qv
