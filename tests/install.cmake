# The set-up a new user follows: the README's package line against the list .ci/run installs,
# `make run` on a machine without GoogleTest, and the configure step without a compiler.
add_test(NAME install.ReadmePackageLineIsTheMakeGroup
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/install/readme_packages.cmake)
set_tests_properties(install.ReadmePackageLineIsTheMakeGroup PROPERTIES LABELS fast TIMEOUT 60)

add_test(NAME install.MakeRunWithoutGoogleTest
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
                 -DBUILD=${CMAKE_CURRENT_BINARY_DIR}/without-gtest
                 -DCXX=${CMAKE_CXX_COMPILER}
                 -P ${CMAKE_CURRENT_LIST_DIR}/install/make_run_without_gtest.cmake)
set_tests_properties(install.MakeRunWithoutGoogleTest PROPERTIES LABELS slow TIMEOUT 600)

# Without a compiler on the PATH the configure step names the package that brings one.
add_test(NAME install.ConfigureWithoutCompilerNamesItsPackage
         COMMAND ${CMAKE_COMMAND} -E env --unset=CXX PATH=/nonexistent
                 ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}
                 -B ${CMAKE_CURRENT_BINARY_DIR}/without-compiler)
set_tests_properties(install.ConfigureWithoutCompilerNamesItsPackage PROPERTIES
    LABELS fast TIMEOUT 60 PASS_REGULAR_EXPRESSION "apt-get[ \n]+install[ \n]+g\\+\\+")
