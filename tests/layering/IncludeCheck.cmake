# Compiles a source made of one include with exactly the include folders a library's sources get, and
# checks the result against what the link graph allows:
#   cmake -DCOMPILER=... -DINCLUDES_FILE=... -DSOURCE_DIR=... -DWORK_DIR=... -DHEADER=dir/Header.h
#         -DEXPECT=compiles|fails -P IncludeCheck.cmake
# A forbidden include must fail because the header is not found, not for any other reason, and the header
# must exist in the tree: a typo in a case or a broken command line cannot pass for a refused include.
foreach(var COMPILER INCLUDES_FILE SOURCE_DIR WORK_DIR HEADER EXPECT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "IncludeCheck.cmake: ${var} not given")
    endif()
endforeach()
if(NOT EXISTS "${SOURCE_DIR}/src/${HEADER}")
    message(FATAL_ERROR "src/${HEADER} does not exist: the case checks nothing")
endif()

file(READ "${INCLUDES_FILE}" includes)
string(STRIP "${includes}" includes)
set(include_flags)
foreach(dir IN LISTS includes)
    list(APPEND include_flags "-I${dir}")
endforeach()

string(MAKE_C_IDENTIFIER "${HEADER}" name)
set(source "${WORK_DIR}/include_check_${name}.cpp")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${source}" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${COMPILER}" -std=c++20 -fPIC -fsyntax-only ${include_flags} "${source}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(EXPECT STREQUAL "compiles")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "\"${HEADER}\" should compile here but does not:\n${output}")
    endif()
elseif(EXPECT STREQUAL "fails")
    if(result EQUAL 0)
        message(FATAL_ERROR "\"${HEADER}\" compiles here, against the link graph")
    endif()
    string(FIND "${output}" "'${HEADER}' file not found" clang_missing)
    string(FIND "${output}" "${HEADER}: No such file or directory" gcc_missing)
    if(clang_missing EQUAL -1 AND gcc_missing EQUAL -1)
        message(FATAL_ERROR "\"${HEADER}\" failed for another reason than not being reachable:\n${output}")
    endif()
else()
    message(FATAL_ERROR "EXPECT is compiles or fails, not ${EXPECT}")
endif()
