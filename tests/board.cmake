quenvar_test(NAME test_board LABEL fast SOURCES board_test.cpp)
quenvar_test(NAME test_keys LABEL fast SOURCES keys_test.cpp)
quenvar_test(NAME test_setup LABEL fast SOURCES setup_test.cpp)
