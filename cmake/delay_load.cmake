# System libraries that Setup loads only on first use, after it has limited library loads to System32.
#
# A library imported the ordinary way is loaded by the Windows loader before Setup's first line runs, and a
# library that is not one of Windows' known libraries is then looked for in the program's own folder first:
# for Setup, started from a Downloads folder, a planted copy would run elevated. The load configuration's
# dependent-load flags restrict those loads only on Windows versions that read them, so these libraries
# are delay-loaded as well: the first call goes through LoadLibrary, which by then searches System32 only.
# The known libraries Setup uses are delay-loaded as well, for two reasons: what they import themselves
# is then also loaded after the restriction (Wine's user32 imports version.dll, for one), and most runs
# (-version, a refused start) need few of them.
#
# For each library, a delay-import library with every export of the toolchain's import library is made at
# configure time: velkast_delay_import_libraries holds their paths, to link in place of the plain names.
set(VELKAST_DELAY_LOADED_DLLS winhttp bcrypt wtsapi32 comctl32 version dbghelp shell32 ole32 oleaut32 user32 gdi32)

find_program(VELKAST_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
find_program(VELKAST_MINGW_NM_FOR_DELAY NAMES x86_64-w64-mingw32-nm REQUIRED)
set(delay_dir ${CMAKE_BINARY_DIR}/delay-load)
file(MAKE_DIRECTORY ${delay_dir})
set(velkast_delay_import_libraries)
foreach(dll IN LISTS VELKAST_DELAY_LOADED_DLLS)
  find_file(import_lib_${dll} NAMES lib${dll}.a PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
  execute_process(COMMAND ${VELKAST_MINGW_NM_FOR_DELAY} -g ${import_lib_${dll}}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_failed ERROR_QUIET)
  if(nm_failed)
    message(FATAL_ERROR "cannot read the exports of ${import_lib_${dll}}")
  endif()
  # Every function the import library names (its __imp_ entries), once each.
  string(REGEX MATCHALL "[0-9a-f]+ I __imp_[A-Za-z0-9_@]+" entries "${symbols}")
  set(exports)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".* I __imp_" "" name "${entry}")
    list(APPEND exports "${name}")
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(LENGTH exports count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no exports found in ${import_lib_${dll}}")
  endif()
  list(JOIN exports "\n" export_lines)
  set(def ${delay_dir}/${dll}.def)
  file(WRITE ${def}.new "LIBRARY ${dll}.dll\nEXPORTS\n${export_lines}\n")
  file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
  file(REMOVE ${def}.new)
  set(delay_lib ${delay_dir}/lib${dll}_delay.a)
  # dlltool names the library's symbols after the output path it is given: given the bare file name (run
  # in the folder), they name no build folder, and the programs stay the same wherever they are built.
  # The stamp remakes libraries made before with a full path.
  set(made_as "lib${dll}_delay.a from ${dll}.def, named without folders")
  set(stamp ${delay_lib}.made)
  if(EXISTS ${stamp})
    file(READ ${stamp} made_before)
  else()
    set(made_before "")
  endif()
  if(NOT EXISTS ${delay_lib} OR ${def} IS_NEWER_THAN ${delay_lib} OR NOT made_before STREQUAL made_as)
    execute_process(COMMAND ${VELKAST_MINGW_DLLTOOL} --input-def ${dll}.def --output-delaylib lib${dll}_delay.a
                            --dllname ${dll}.dll
                    WORKING_DIRECTORY ${delay_dir}
                    RESULT_VARIABLE dlltool_failed)
    if(dlltool_failed)
      message(FATAL_ERROR "dlltool could not make the delay-import library of ${dll}.dll")
    endif()
    file(WRITE ${stamp} "${made_as}")
  endif()
  list(APPEND velkast_delay_import_libraries ${delay_lib})
endforeach()
