// Shared by the tablebase tests: where the installed Gaviota tables are, and the skip of a test
// when they are missing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qv::test {

// The installed tables of one compression scheme.
inline std::string gaviotaTables(int scheme) {
    return std::string(QUENVAR_GAVIOTA_TABLES) + "/gtb" + std::to_string(scheme);
}

inline bool gaviotaTablesInstalled() {
    return std::filesystem::exists(gaviotaTables(4) + "/kqk.gtb.cp4");
}

}  // namespace qv::test

// Skips the test when the tables are missing, naming `where` they were looked for.
#define QV_NEEDS_GAVIOTA(where)                                                                   \
    do {                                                                                          \
        if (!::qv::test::gaviotaTablesInstalled())                                                \
            GTEST_SKIP() << "the Gaviota tables are not under " << (where)                        \
                         << " (Debian package gaviotatb; CMake variable QUENVAR_GAVIOTA_TABLES)"; \
    } while (0)
