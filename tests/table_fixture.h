// Shared by the table-builder tests: squares by name, and a fixture that sets a position up and
// runs the builder's steps up to a given one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "game.h"
#include "interface.h"
#include "keys.h"
#include "maketables.h"
#include "position.h"
#include "prepare.h"
#include "prepared.h"

namespace qv {

inline int sq(const char* name) {
    return (name[1] - '1') * 16 + (name[0] - 'a');
}

class TableFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initEngine(1 << 20, 0); }
    void SetUp() override {
        ep = defaultEP;
        randTerm = 0;
    }
    void TearDown() override { ep = defaultEP; }

    // Sets the position up with the values and weights of a root preparation and a zeroed table
    // block, then runs the builder's steps 1 to `last`.
    TableBuild build(const char* fen, int last, int halfMoveClock = 0) {
        setUp(fen);
        initAllPrepare(&orgContext);
        std::memset(&orgContext.prepared, 0, sizeof orgContext.prepared);
        orgContext.prepared.occupied = orgPosition.allPieces;
        flags = orgPosition.posFlags;
        TableBuild b = beginTables(&orgContext, flags, halfMoveClock);
        if (last > 0) runTableSteps(b, 1, last);
        return b;
    }

    void setUp(const char* fen) {
        ASSERT_EQ(setupPosition(fen), 0) << fen;
        ASSERT_EQ(orgPosition.setup(gc, 0), 0) << fen;
    }

    PreparedTables& T() { return orgContext.prepared; }
    int32_t flags = 0;
};

}  // namespace qv
