# The search commands and the search reports in-process.
quenvar_test(NAME test_search_cmds LABEL fast FRONTEND SOURCES search_cmds_test.cpp)
quenvar_test(NAME test_report LABEL fast FRONTEND SOURCES report_test.cpp)
# Searches through the consoles of both programs.
quenvar_e2e_test(NAME test_search_console LABEL fast TIMEOUT 300 SOURCES search_e2e_test.cpp)
