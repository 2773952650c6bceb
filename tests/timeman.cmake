quenvar_test(NAME test_timeman LABEL fast SOURCES timeman_test.cpp)
