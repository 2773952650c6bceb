# Position keys after random games against a model of the key rule written from scratch in Python.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    add_test(NAME oracle.PositionKeysAfterRandomGames
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/key_oracle.py
                     $<TARGET_FILE:quenvar-perft> 16 60)
    set_tests_properties(oracle.PositionKeysAfterRandomGames PROPERTIES LABELS slow TIMEOUT 300)
else()
    message(WARNING "python3 not found: the position-key oracle test is not run")
endif()
