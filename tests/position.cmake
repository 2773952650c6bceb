quenvar_test(NAME test_position LABEL fast SOURCES position_test.cpp)
