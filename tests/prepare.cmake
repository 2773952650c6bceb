quenvar_test(NAME test_hooks LABEL fast SOURCES hooks_test.cpp)
quenvar_test(NAME test_prepare LABEL fast SOURCES prepare_test.cpp)
