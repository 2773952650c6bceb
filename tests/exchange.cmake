# Static exchange, threat detection and the pawn-ending draw recogniser; positions are set up
# and moves found with the perft library of tools/.
set(QUENVAR_EXCHANGE_PERFTLIB ${CMAKE_SOURCE_DIR}/tools/perftlib.cpp)
quenvar_test(NAME test_exchange LABEL fast SOURCES exchange_test.cpp ${QUENVAR_EXCHANGE_PERFTLIB})
quenvar_test(NAME test_kpk LABEL fast SOURCES kpk_test.cpp ${QUENVAR_EXCHANGE_PERFTLIB})
foreach(t test_exchange test_kpk)
    foreach(exe ${t} ${t}_tavrel)
        target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
    endforeach()
endforeach()
