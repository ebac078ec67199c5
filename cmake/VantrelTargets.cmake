# vantrel_include_root(DIR)
# The include root of the folder src/DIR: a folder of the build holding only a link named DIR to it, so a
# target given this root reaches "DIR/Header.h" and nothing else of src/. Sets VANTREL_INCLUDE_ROOT.
function(vantrel_include_root dir)
    set(root ${PROJECT_BINARY_DIR}/include_roots/${dir})
    if(NOT EXISTS ${root}/${dir})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dir} ${root}/${dir} SYMBOLIC)
    endif()
    set(VANTREL_INCLUDE_ROOT ${root} PARENT_SCOPE)
endfunction()

# vantrel_add_layer(NAME DIRS dir... DEPS target...)
# One static library per layer, made of every source in its folders, so adding a file needs no CMake edit.
# It exports the include roots of its own folders only: a file sees the headers of its own library and of
# the libraries it links, so an include against the link graph fails to compile.
function(vantrel_add_layer name)
    cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB dir_sources CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/src/${dir}/*.h)
        list(APPEND sources ${dir_sources})
    endforeach()
    if(NOT sources)
        # A layer whose folders are still empty gets a placeholder source so it can be linked.
        set(placeholder ${PROJECT_BINARY_DIR}/placeholder_${name}.cpp)
        file(WRITE ${placeholder} "namespace { [[maybe_unused]] int placeholder; }\n")
        list(APPEND sources ${placeholder})
    endif()
    add_library(${name} STATIC ${sources})
    foreach(dir IN LISTS ARG_DIRS)
        vantrel_include_root(${dir})
        target_include_directories(${name} PUBLIC ${VANTREL_INCLUDE_ROOT})
    endforeach()
    target_link_libraries(${name} PUBLIC vantrel_settings ${ARG_DEPS})
endfunction()

# vantrel_add_test_program(NAME DIRS dir... DEPS target...)
# One GoogleTest program per folder of tests/unit, registered with CTest.
function(vantrel_add_test_program name)
    cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
        list(APPEND sources ${dir_sources})
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE vantrel_settings GTest::gtest GTest::gmock GTest::gtest_main ${ARG_DEPS})
    target_compile_definitions(${name} PRIVATE VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
