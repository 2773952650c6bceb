# tools/match.py: its pondering, clock and per-engine options against scripted engines, and two
# pondering games between the editions, every move checked by the referee.
set(match_env QUENVAR_REFEREE=${QUENVAR_REFEREE})
add_test(NAME match.ScriptedGames
         COMMAND ${CMAKE_COMMAND} -E env ${match_env}
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/match/match_test.py ScriptedGames)
add_test(NAME match.PonderingGamesBetweenEditions
         COMMAND ${CMAKE_COMMAND} -E env ${match_env} QUENVAR_BIN=$<TARGET_FILE:quenvar>
                 QUENVAR_TAVREL_BIN=$<TARGET_FILE:quenvar-tavrel>
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/match/match_test.py EditionsMatch)
set_tests_properties(match.ScriptedGames PROPERTIES LABELS slow TIMEOUT 300)
set_tests_properties(match.PonderingGamesBetweenEditions PROPERTIES LABELS slow TIMEOUT 300)
