# Finder of the sliding-attack multipliers; run by hand when the table in engine/bitboard.cpp is
# regenerated, never by the tests.
add_executable(quenvar-magicgen ${CMAKE_CURRENT_LIST_DIR}/magicgen.cpp)
