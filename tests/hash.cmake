quenvar_test(NAME test_hash LABEL fast SOURCES hash_test.cpp)
quenvar_test(NAME test_history LABEL fast SOURCES history_test.cpp)
