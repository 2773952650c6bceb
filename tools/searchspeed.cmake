# quenvar-searchspeed: nodes per second of fixed-depth searches on one thread; a measuring
# program, not part of the UCI engine.
foreach(edition quenvar tavrel)
    set(exe quenvar-searchspeed)
    if(edition STREQUAL "tavrel")
        set(exe quenvar-tavrel-searchspeed)
    endif()
    add_executable(${exe} ${CMAKE_CURRENT_LIST_DIR}/searchspeed.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/searchroot.cpp ${CMAKE_CURRENT_LIST_DIR}/perftlib.cpp)
    target_link_libraries(${exe} PRIVATE engine_${edition})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENVAR_BIN_DIR})
endforeach()
