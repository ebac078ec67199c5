# cmake -DCLI=vantrel-cli -DSOURCE=srcdir -DOUT=builddir/doc -DPROJECT_VERSION=x.y.z
#       -DVANTREL_RELEASE_DATE=yyyy-mm-dd -P GenerateDocs.cmake
# Fills vantrel-cli's manual page and completion scripts with its command table and options, and
# compresses the manual pages and the changelog as Debian wants them (gzip -9n: no name, no time stamp).
foreach(var CLI SOURCE OUT PROJECT_VERSION VANTREL_RELEASE_DATE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "GenerateDocs.cmake needs -D${var}=...")
    endif()
endforeach()

function(run_cli what output_var)
    execute_process(COMMAND ${CLI} ${what} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR out STREQUAL "")
        message(FATAL_ERROR "${CLI} ${what} failed (${rc})")
    endif()
    set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

run_cli(--man-commands VANTREL_CLI_COMMANDS)
string(STRIP "${VANTREL_CLI_COMMANDS}" VANTREL_CLI_COMMANDS)
configure_file(${SOURCE}/doc/man/vantrel-cli.1.in ${OUT}/man/vantrel-cli.1 @ONLY)
configure_file(${SOURCE}/doc/man/vantrel.1.in ${OUT}/man/vantrel.1 @ONLY)
configure_file(${SOURCE}/doc/man/vantrel-testserver.1.in ${OUT}/man/vantrel-testserver.1 @ONLY)
configure_file(${SOURCE}/cmake/debian/changelog ${OUT}/changelog COPYONLY)

run_cli(--command-names names)
string(STRIP "${names}" names)
string(REPLACE "\n" " " VANTREL_CLI_COMMAND_NAMES "${names}")
# The options as --help lists them ("  -o, --output <FILE>  ..."), and apart those that take a value,
# for the completion to offer.
run_cli(--help help)
# Semicolons and brackets would split the lines wrongly as a CMake list.
string(REGEX REPLACE "[][;]" "_" help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")
set(options)
set(value_options)
foreach(line IN LISTS help_lines)
    if(line MATCHES "^  (-[^ ,]+(, -[^ ,]+)*)( <[^>]+>)?")
        string(REPLACE ", " ";" names_here "${CMAKE_MATCH_1}")
        list(APPEND options ${names_here})
        if(CMAKE_MATCH_3)
            list(APPEND value_options ${names_here})
        endif()
    endif()
endforeach()
list(JOIN options " " VANTREL_CLI_OPTIONS)
list(JOIN value_options "|" VANTREL_CLI_VALUE_OPTIONS)
list(JOIN value_options " " VANTREL_CLI_VALUE_OPTIONS_LIST)
file(MAKE_DIRECTORY ${OUT}/completion)
configure_file(${SOURCE}/resources/completion/vantrel-cli.bash.in ${OUT}/completion/vantrel-cli @ONLY)
configure_file(${SOURCE}/resources/completion/vantrel-cli.zsh.in ${OUT}/completion/_vantrel-cli @ONLY)

find_program(GZIP gzip REQUIRED)
foreach(file man/vantrel-cli.1 man/vantrel.1 man/vantrel-testserver.1 changelog)
    execute_process(COMMAND ${GZIP} -9nc ${OUT}/${file} OUTPUT_FILE ${OUT}/${file}.gz RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endforeach()
