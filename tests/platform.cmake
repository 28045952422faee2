# Window modules that the loader's tests (and the launcher's window tests) load, one
# per way a module can fail.
foreach(kind WORKS NO_DISPLAY NO_ENTRY UNRESOLVED WRONG_VERSION VERSION_3 MISSING_OPERATION NO_CALLS)
  string(TOLOWER ${kind} name)
  add_library(pkltest_window_${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/modules/fake_window_module.c)
  target_compile_definitions(pkltest_window_${name} PRIVATE PKLTEST_MODULE_${kind})
  # Plain C: the interface must need nothing of C++.
  set_target_properties(pkltest_window_${name} PROPERTIES PREFIX "" C_STANDARD 11 C_EXTENSIONS OFF)
  foreach(test platform_loader_test gtk_launcher_test launcher_smoke_test)
    if(TARGET ${test})
      add_dependencies(${test} pkltest_window_${name})
    endif()
  endforeach()
endforeach()

# The launcher's classes for the tests that drive them directly, and the launcher
# itself for the smoke test.
foreach(test launcher_resolution_test launcher_worker_test launcher_smoke_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE pklcore)
    add_dependencies(${test} pkl-launcher)
  endif()
endforeach()

# The C libraries the tests preload into the launcher and pklpack: lib/pkltest_NAME.so
# from modules/NAME.c, built before the test program that uses it.
function(pkltest_preload name test)
  add_library(pkltest_${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/modules/${name}.c)
  set_target_properties(pkltest_${name} PROPERTIES PREFIX "" C_STANDARD 11)
  target_link_libraries(pkltest_${name} PRIVATE ${CMAKE_DL_LIBS})
  if(TARGET ${test})
    add_dependencies(${test} pkltest_${name})
  endif()
endfunction()

pkltest_preload(failing_syncfs launcher_keep_test)   # a syncfs that fails
pkltest_preload(slow_close launcher_smoke_test)      # a slow close of the payload container
pkltest_preload(no_threads reliability_hardening_test)  # no thread to be had
pkltest_preload(two_faced launcher_attack_test)      # a file that serves other bytes later
pkltest_preload(constructor_module launcher_attack_test)  # a module whose constructor marks

# The file server with a file of two faces, where libfuse3 is installed.
pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
if(FUSE3_FOUND)
  add_executable(pkltest_two_faced_fs ${CMAKE_CURRENT_SOURCE_DIR}/modules/two_faced_fs.c)
  set_target_properties(pkltest_two_faced_fs PROPERTIES C_STANDARD 11
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_libraries(pkltest_two_faced_fs PRIVATE PkgConfig::FUSE3 Threads::Threads)
  if(TARGET launcher_attack_test)
    add_dependencies(launcher_attack_test pkltest_two_faced_fs)
  endif()
endif()
if(TARGET pkl_open_test)
  add_dependencies(pkl_open_test pkltest_constructor_module)
endif()
