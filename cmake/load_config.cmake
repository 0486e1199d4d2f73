# velkast_set_load_config(TARGET): the program keeps platform/win32/load_config.cpp's structure and, after
# linking, its header points at it (the linker here does not), so Windows reads its dependent-load flags.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(VELKAST_MINGW_NM_FOR_LOAD_CONFIG NAMES x86_64-w64-mingw32-nm REQUIRED)
function(velkast_set_load_config target)
  target_link_options(${target} PRIVATE -Wl,--undefined=_load_config_used)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/set_load_config.py $<TARGET_FILE:${target}>
            ${VELKAST_MINGW_NM_FOR_LOAD_CONFIG}
    VERBATIM)
endfunction()
