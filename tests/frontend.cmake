quenvar_test(NAME test_clock LABEL fast SOURCES clock_test.cpp)
quenvar_test(NAME test_interface LABEL fast SOURCES interface_test.cpp)

# quenvar_e2e_test(NAME name LABEL fast|slow [TIMEOUT s] SOURCES ...)
# An end-to-end test drives the built programs through pipes with the harness of uci_harness.h.
# It is built once and exercises both programs (tests are prefixed "e2e."); it also links the
# quenvar front end, so it may test front-end routines directly. Test modules included after this
# one (file names sort after "frontend") may call it.
function(quenvar_e2e_test)
    cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 60)
    endif()
    add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/uci_harness.cpp)
    target_link_libraries(${T_NAME} PRIVATE frontend_quenvar GTest::gtest GTest::gtest_main)
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    target_compile_definitions(${T_NAME} PRIVATE
        QUENVAR_BIN="$<TARGET_FILE:quenvar>"
        QUENVAR_TAVREL_BIN="$<TARGET_FILE:quenvar-tavrel>"
        QUENVAR_TEST_DATA="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/data")
    add_dependencies(${T_NAME} quenvar quenvar-tavrel)
    gtest_discover_tests(${T_NAME}
        TEST_PREFIX "e2e."
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

quenvar_e2e_test(NAME test_uci_shell LABEL fast SOURCES uci_shell_test.cpp)

# The front end in-process: options and the engine set-up, the engine thread, move text and the
# position command.
quenvar_test(NAME test_options LABEL fast FRONTEND SOURCES options_test.cpp)
quenvar_test(NAME test_enginethread LABEL fast FRONTEND SOURCES enginethread_test.cpp)
quenvar_test(NAME test_movetext LABEL fast FRONTEND SOURCES movetext_test.cpp)
quenvar_e2e_test(NAME test_uci_frontend LABEL fast SOURCES uci_frontend_test.cpp)
