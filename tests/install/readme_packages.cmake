# cmake -DSOURCE=<tree> -P readme_packages.cmake
# The README's Set-up installs exactly the "make" group of .ci/packages, and .ci/run takes its
# packages from that file rather than from a list of its own.
file(READ ${SOURCE}/README.md readme)
string(FIND "${readme}" "\n## Set-up\n" start)
if(start LESS 0)
    message(FATAL_ERROR "README.md has no Set-up section")
endif()
string(SUBSTRING "${readme}" ${start} -1 setup)
string(SUBSTRING "${setup}" 1 -1 setup)
string(FIND "${setup}" "\n## " end)
string(SUBSTRING "${setup}" 0 ${end} setup)
string(REGEX MATCHALL "\n    (sudo )?apt-get install [^\n]*" lines "${setup}")
list(LENGTH lines count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "the Set-up section has ${count} apt-get install lines, not one")
endif()
string(REGEX REPLACE "^\n    (sudo )?apt-get install +" "" readme_packages "${lines}")
string(REGEX REPLACE " +" ";" readme_packages "${readme_packages}")

file(STRINGS ${SOURCE}/.ci/packages make_group REGEX "^make:")
if(NOT make_group)
    message(FATAL_ERROR ".ci/packages has no make group")
endif()
string(REGEX REPLACE "^make: *" "" make_group "${make_group}")
string(REGEX REPLACE " +" ";" make_group "${make_group}")

set(only_readme ${readme_packages})
list(REMOVE_ITEM only_readme ${make_group})
set(only_list ${make_group})
list(REMOVE_ITEM only_list ${readme_packages})
if(only_readme OR only_list)
    message(FATAL_ERROR "the README's apt-get install line and the make group of .ci/packages "
                        "differ: only in the README: '${only_readme}'; only in .ci/packages: "
                        "'${only_list}'")
endif()

file(STRINGS ${SOURCE}/.ci/run installs REGEX "apt-get install")
if(NOT installs MATCHES "\\.ci/packages")
    message(FATAL_ERROR ".ci/run installs packages that it does not take from .ci/packages: "
                        "${installs}")
endif()
message(STATUS "README and .ci/run agree on: ${make_group}")
