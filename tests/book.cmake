# The opening book and learning; the tests set positions up with the perft tool's helpers.
quenvar_test(NAME test_book LABEL fast FRONTEND SOURCES book_test.cpp
    ${CMAKE_SOURCE_DIR}/tools/perftlib.cpp)
foreach(exe test_book test_book_tavrel)
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
endforeach()
