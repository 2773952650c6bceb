# The search: the main node and the per-move search (test_search), the low-depth search and
# quiescence (test_quiesce). Both search from roots set up as the driver sets them up
# (tools/searchroot).
foreach(t test_search test_quiesce)
    string(REPLACE "test_" "" stem ${t})
    quenvar_test(NAME ${t} LABEL fast TIMEOUT 300 SOURCES ${stem}_test.cpp
                 ${CMAKE_SOURCE_DIR}/tools/searchroot.cpp ${CMAKE_SOURCE_DIR}/tools/perftlib.cpp)
    foreach(exe ${t} ${t}_tavrel)
        target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
    endforeach()
endforeach()
