# The thread layer: its primitives and the parallel search. Besides fast or slow, every test here
# carries the label "parallel", which the ThreadSanitizer stage of CI runs.
set(QUENVAR_THREADS_PERFTLIB ${CMAKE_SOURCE_DIR}/tools/perftlib.cpp)
quenvar_test(NAME test_sync LABEL fast SOURCES sync_test.cpp)
quenvar_test(NAME test_threads LABEL fast TIMEOUT 300
             SOURCES threads_test.cpp ${QUENVAR_THREADS_PERFTLIB})
# Whole searches on several threads, from roots set up as the driver sets them up.
quenvar_test(NAME test_parallel_search LABEL slow TIMEOUT 900
             SOURCES parallel_search_test.cpp ${CMAKE_SOURCE_DIR}/tools/searchroot.cpp
             ${QUENVAR_THREADS_PERFTLIB})
# Real split nodes whose jobs are stand-ins that raise the node's bounds at chosen moments.
quenvar_test(NAME test_split_search LABEL fast TIMEOUT 300
             SOURCES split_search_test.cpp ${CMAKE_SOURCE_DIR}/tools/searchroot.cpp
             ${QUENVAR_THREADS_PERFTLIB})
foreach(exe test_threads test_threads_tavrel test_parallel_search test_parallel_search_tavrel
        test_split_search test_split_search_tavrel)
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
endforeach()

# quenvar_test takes one label; the second is added by a script that CTest reads after the
# discovered tests, through the list of names that discovery leaves in <target>_TESTS.
function(quenvar_add_label label speed)
    foreach(exe ${ARGN})
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
        file(WRITE ${script}
             "if(${exe}_TESTS)\n"
             "  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${speed}\;${label}\")\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endforeach()
endfunction()
quenvar_add_label(parallel fast test_sync test_sync_tavrel test_threads test_threads_tavrel
                  test_split_search test_split_search_tavrel)
quenvar_add_label(parallel slow test_parallel_search test_parallel_search_tavrel)
