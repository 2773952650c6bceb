# quenvar-perft: perft counts split by root move, and position keys after game moves; a test
# program, not part of the UCI engine. The walk in perftlib is shared with the tests.
add_executable(quenvar-perft ${CMAKE_CURRENT_LIST_DIR}/perft.cpp ${CMAKE_CURRENT_LIST_DIR}/perftlib.cpp)
target_link_libraries(quenvar-perft PRIVATE engine_quenvar)
target_include_directories(quenvar-perft PRIVATE ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(quenvar-perft PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENVAR_BIN_DIR})
