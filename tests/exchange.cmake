# Static exchange and threat detection; positions are set up and moves found with the perft
# library of tools/.
set(QUENVAR_EXCHANGE_PERFTLIB ${CMAKE_SOURCE_DIR}/tools/perftlib.cpp)
quenvar_test(NAME test_exchange LABEL fast SOURCES exchange_test.cpp ${QUENVAR_EXCHANGE_PERFTLIB})
foreach(t test_exchange)
    foreach(exe ${t} ${t}_tavrel)
        target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
    endforeach()
endforeach()
