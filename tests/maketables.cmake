quenvar_test(NAME test_pawntable LABEL fast SOURCES pawntable_test.cpp)
quenvar_test(NAME test_squareweights LABEL fast SOURCES squareweights_test.cpp)
quenvar_test(NAME test_maketables LABEL fast TIMEOUT 120 SOURCES maketables_test.cpp)
