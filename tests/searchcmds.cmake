# The search commands and the search reports in-process.
quenvar_test(NAME test_search_cmds LABEL fast FRONTEND SOURCES search_cmds_test.cpp)
quenvar_test(NAME test_report LABEL fast FRONTEND SOURCES report_test.cpp)
