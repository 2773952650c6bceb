#include "book.h"

namespace qv {

OpLib opLib;
ToLearn toLearn;

// Stubs until the book lands: no book opens, nothing is learnt.
void OpLib::initOpenLib(const char*, int) {}

Move OpLib::findOpeningMove(Position&, int, int) {
    return noMove;
}

void initToLearn(ToLearn& record) {
    record.side = 0;
    record.count = 0;
}

void writeToLearn(ToLearn&) {}

}  // namespace qv
