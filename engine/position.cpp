#include "position.h"

#include <cstring>

namespace qv {

namespace {

// A Position starts with an empty first killer and the Context it is played on; all else zero.
constexpr Position freshPosition(Context* pg) {
    Position p{};
    p.killers[0] = noMove;
    p.pg = pg;
    return p;
}

}  // namespace

// Set before main, so no start-up order can see them unset.
constinit Position orgPosition = freshPosition(&orgContext);
constinit Position noSplitPosition = freshPosition(&orgContext);

void Position::copyState(const Position& src) {
    std::memcpy(reinterpret_cast<char*>(this) + positionStateBegin,
                reinterpret_cast<const char*>(&src) + positionStateBegin,
                positionStateEnd - positionStateBegin);
    moveTop = moveStack;
}

}  // namespace qv
