# The windows build gives the same bytes for the same sources, whichever folder it runs in and whenever:
# no link time stamp in the headers, no folder outside the tree in the compiled code, no build date in it.
# A third party reproduces a release this way (docs/reproducing.md); scripts/reproduce-build checks it.
if(NOT VELKAST_TARGET STREQUAL "windows")
  return()
endif()
# __FILE__, assertions and any debug information name paths inside the tree, never where it lies. A build
# folder inside the tree (build/windows, as the presets make it) is covered by the same map, which keeps
# the flags the same for every build folder of one tree, and so the compiler cache's hits.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${CMAKE_BINARY_DIR}" NORMALIZE binary_dir_in_tree)
if(NOT binary_dir_in_tree)
  add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")
endif()
# __DATE__ and __TIME__ would stamp the day of the build: refused (warnings are errors here).
add_compile_options(-Wdate-time)
# The PE header's TimeDateStamp, and with it the checksum, would change with every link.
add_link_options(-Wl,--no-insert-timestamp)
