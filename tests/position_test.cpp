/*
 * Checks that copyState carries hashKey and inCheck over but leaves the target's moveTop at its
 * own moveStack's start.
 */
#include "engine.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PositionCopy, StateBlockCopiedAndStackEmpty) {
    static Position a, b;
    a.hashKey = 0x1234;
    a.side = white;
    a.moveTop = a.moveStack + 5;
    a.inCheck = 7;
    b.copyState(a);
    EXPECT_EQ(b.hashKey, 0x1234u);
    EXPECT_EQ(b.inCheck, 7);
    EXPECT_EQ(b.moveTop, b.moveStack);
}

}  // namespace
}  // namespace qv
