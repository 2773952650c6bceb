# Input the console must survive: game lines of any length, option values at their extremes.
quenvar_e2e_test(NAME test_uci_input LABEL fast TIMEOUT 120 SOURCES uci_input_test.cpp)
