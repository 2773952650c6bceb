quenvar_test(NAME test_bitboard LABEL fast SOURCES bitboard_test.cpp)
