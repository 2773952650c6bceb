quenvar_test(NAME test_prepare2 LABEL fast TIMEOUT 120 SOURCES prepare2_test.cpp)
