# The search commands and the search reports in-process. The engine thread, the test's own
# threads and the reports meet in them, so they join the ThreadSanitizer stage as well.
quenvar_test(NAME test_search_cmds LABEL fast FRONTEND SOURCES search_cmds_test.cpp)
quenvar_test(NAME test_report LABEL fast FRONTEND SOURCES report_test.cpp)
quenvar_add_label(parallel fast test_search_cmds test_search_cmds_tavrel test_report
                  test_report_tavrel)
# Searches through the consoles of both programs.
quenvar_e2e_test(NAME test_search_console LABEL fast TIMEOUT 300 SOURCES search_e2e_test.cpp)
# The book and learning through the consoles.
quenvar_e2e_test(NAME test_book_console LABEL fast TIMEOUT 300 SOURCES book_console_test.cpp)
# Endgames searched with the installed tables, through the consoles.
quenvar_e2e_test(NAME test_tablebase_search LABEL fast TIMEOUT 300 SOURCES tablebase_search_test.cpp)
target_compile_definitions(test_tablebase_search PRIVATE
    QUENVAR_GAVIOTA_TABLES="${QUENVAR_GAVIOTA_TABLES}")
# The soak test: the two programs play each other through their consoles.
quenvar_e2e_test(NAME test_selfplay LABEL slow TIMEOUT 900 SOURCES selfplay_test.cpp)
