# The probe glue, built from its source beside a fake table provider that takes the tablebase
# layer's place and records what the glue hands it.
quenvar_test(NAME test_probe_glue LABEL fast
    SOURCES probe_test.cpp ${PROJECT_SOURCE_DIR}/frontend/probe.cpp)
foreach(exe test_probe_glue test_probe_glue_tavrel)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/frontend)
endforeach()

# The tablebase layer and the glue over it, against the Gaviota tables installed on the machine
# (package gaviotatb); the tests skip, saying so, where the tables are missing.
set(QUENVAR_GAVIOTA_TABLES /usr/share/gaviotatb CACHE PATH
    "Folder holding the gtb1 to gtb4 folders of the Gaviota 3-piece tables")
quenvar_test(NAME test_tablebases LABEL fast FRONTEND SOURCES tablebases_test.cpp)
foreach(exe test_tablebases test_tablebases_tavrel)
    target_compile_definitions(${exe} PRIVATE
        QUENVAR_GAVIOTA_TABLES="${QUENVAR_GAVIOTA_TABLES}")
endforeach()

# The same set-up through the consoles of both programs.
quenvar_e2e_test(NAME test_tablebases_console LABEL fast SOURCES tablebases_console_test.cpp)
target_compile_definitions(test_tablebases_console PRIVATE
    QUENVAR_GAVIOTA_TABLES="${QUENVAR_GAVIOTA_TABLES}")
