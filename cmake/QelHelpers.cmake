# Sources are picked up per folder, so adding a unit is adding its files.
function(qel_sources out)
    set(files)
    foreach(dir IN LISTS ARGN)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
        list(APPEND files ${found})
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# One CTest per tests/<library>/tst_<unit>.cpp, named tst_<unit>. The tests see the fonts of
# the fontconfig file QEL_TEST_FONTS_CONF (cmake/QelTestFonts.cmake), where there is one.
function(qel_add_tests dir)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/tst_*.cpp")
    foreach(src IN LISTS tests)
        get_filename_component(name "${src}" NAME_WE)
        add_executable(${name} "${src}")
        target_link_libraries(${name} PRIVATE Qt6::Test qel_test_support ${ARG_LIBS})
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
        add_test(NAME ${name} COMMAND ${name})
        _qel_test_environment(${name} "${QEL_TEST_FONTS_CONF}")
    endforeach()
endfunction()

# The named tests once more, as tst_<unit>_<suffix>, seeing the fonts of another fontconfig
# file (text layout with the fonts that other machines have).
function(qel_add_font_variant_tests suffix fonts_conf)
    if(NOT fonts_conf)
        return()
    endif()
    foreach(name IN LISTS ARGN)
        add_test(NAME ${name}_${suffix} COMMAND ${name})
        _qel_test_environment(${name}_${suffix} "${fonts_conf}")
    endforeach()
endfunction()

function(_qel_test_environment test fonts_conf)
    set(env
        "QT_QPA_PLATFORM=offscreen"
        "TARVO_DATA_DIR=${QEL_DATA_DIR}"
        # Conversations a test keeps stay in the build tree, never the user's own folder.
        "TARVO_HISTORY_DIR=${CMAKE_BINARY_DIR}/test-history/${test}"
        "TARVO_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots"
        "ASAN_OPTIONS=detect_leaks=0"
        "QT_LOGGING_RULES=tarvo.*=true")
    if(fonts_conf)
        list(APPEND env "FONTCONFIG_FILE=${fonts_conf}")
    endif()
    # Each run starts without the conversations an earlier run kept.
    if(NOT TEST tst_history_folders_cleared)
        add_test(NAME tst_history_folders_cleared
            COMMAND "${CMAKE_COMMAND}" -E rm -rf "${CMAKE_BINARY_DIR}/test-history")
        set_tests_properties(tst_history_folders_cleared PROPERTIES
            FIXTURES_SETUP qel_test_history)
    endif()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300
        FIXTURES_REQUIRED qel_test_history)
endfunction()
