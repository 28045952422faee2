# A program and the one library of its own it needs (lib/needs-library and
# lib/libpkltest_needed.so), with no run path: copied somewhere without the library, it
# cannot be started. The failure alert's tests and the packager's warnings use it.
add_library(pkltest_needed SHARED ${CMAKE_CURRENT_SOURCE_DIR}/modules/needed_library.c)
add_executable(pkltest_needs_library ${CMAKE_CURRENT_SOURCE_DIR}/modules/needs_library.c)
target_link_libraries(pkltest_needs_library PRIVATE pkltest_needed)
set_target_properties(pkltest_needed pkltest_needs_library PROPERTIES
  C_STANDARD 11 SKIP_BUILD_RPATH TRUE
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set_target_properties(pkltest_needs_library PROPERTIES OUTPUT_NAME needs-library)
foreach(test gtk_launcher_test pklpack_warnings_test)
  if(TARGET ${test})
    add_dependencies(${test} pkltest_needs_library)
  endif()
endforeach()
# Without the sanitizers' runtimes, which a payload would otherwise need too.
foreach(target pkltest_needed pkltest_needs_library)
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
endforeach()
