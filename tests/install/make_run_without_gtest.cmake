# cmake -DSOURCE=<tree> -DBUILD=<fresh folder> -DCXX=<compiler> -P make_run_without_gtest.cmake
# A machine without GoogleTest (hidden from CMake): `make run` configures, builds the two engines
# alone, says how to get the tests and starts the engine; `make test` in the same folder stops at
# the configure step naming the package; `make run` still works after that.
file(REMOVE_RECURSE ${BUILD})
file(MAKE_DIRECTORY ${BUILD})
set(input ${BUILD}/input.txt)
file(WRITE ${input} "uci\nquit\n")
set(make_args BUILD=${BUILD} JOBS=4
    "CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_COMPILER=${CXX}")

function(make_in target)
    # Without the variables of a make that runs this test, which would reach the inner one.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS
                            --unset=MAKELEVEL make --no-print-directory -C ${SOURCE} ${target}
                            ${make_args}
                    INPUT_FILE ${input} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(rc ${rc} PARENT_SCOPE)
    set(out "${out}${err}" PARENT_SCOPE)
    # CMake wraps its messages: the texts are looked for with the white space folded.
    string(REGEX REPLACE "[ \t\n]+" " " flat "${out}${err}")
    set(flat "${flat}" PARENT_SCOPE)
endfunction()

function(expect_engine_run step)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${step}: make run failed (${rc}):\n${out}")
    endif()
    if(NOT out MATCHES "\nuciok\n")
        message(FATAL_ERROR "${step}: the engine that make run started did not answer uci:\n${out}")
    endif()
endfunction()

make_in(run)
expect_engine_run("first make run")
if(NOT flat MATCHES "The tests are not built: GoogleTest not found")
    message(FATAL_ERROR "make run does not say that the tests are left out:\n${out}")
endif()
if(NOT flat MATCHES "apt-get install libgtest-dev")
    message(FATAL_ERROR "make run does not name the package of the tests:\n${out}")
endif()
foreach(program quenvar quenvar-tavrel)
    if(NOT EXISTS ${BUILD}/${program})
        message(FATAL_ERROR "make run did not build ${program}")
    endif()
endforeach()
execute_process(COMMAND ${BUILD}/quenvar-tavrel INPUT_FILE ${input} OUTPUT_VARIABLE tavrel)
if(NOT tavrel MATCHES "\nuciok")
    message(FATAL_ERROR "quenvar-tavrel did not answer uci:\n${tavrel}")
endif()
# Only the engines: no bench, perft or speed program.
file(GLOB extra ${BUILD}/quenvar-*bench ${BUILD}/quenvar-perft ${BUILD}/quenvar-*searchspeed)
if(extra)
    message(FATAL_ERROR "make run built more than the engines: ${extra}")
endif()

make_in(test)
if(rc EQUAL 0)
    message(FATAL_ERROR "make test passed without GoogleTest:\n${out}")
endif()
if(NOT flat MATCHES "The tests need GoogleTest, not found. On Debian: apt-get install libgtest-dev")
    message(FATAL_ERROR "make test without GoogleTest does not name its package:\n${out}")
endif()

make_in(run)
expect_engine_run("make run after the failed make test")
file(REMOVE_RECURSE ${BUILD})
