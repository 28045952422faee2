# Window modules that the loader's tests (and the launcher's window tests) load, one
# per way a module can fail.
foreach(kind WORKS NO_DISPLAY NO_ENTRY UNRESOLVED WRONG_VERSION MISSING_OPERATION)
  string(TOLOWER ${kind} name)
  add_library(pkltest_window_${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/modules/fake_window_module.c)
  target_compile_definitions(pkltest_window_${name} PRIVATE PKLTEST_MODULE_${kind})
  # Plain C: the interface must need nothing of C++.
  set_target_properties(pkltest_window_${name} PROPERTIES PREFIX "" C_STANDARD 11 C_EXTENSIONS OFF)
  foreach(test platform_loader_test gtk_launcher_test)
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

# A syncfs that fails, preloaded into the launcher by the kept-payload tests.
add_library(pkltest_failing_syncfs MODULE ${CMAKE_CURRENT_SOURCE_DIR}/modules/failing_syncfs.c)
set_target_properties(pkltest_failing_syncfs PROPERTIES PREFIX "" C_STANDARD 11)
if(TARGET launcher_keep_test)
  add_dependencies(launcher_keep_test pkltest_failing_syncfs)
endif()

# A close that is slow on the payload container, preloaded into the launcher.
add_library(pkltest_slow_close MODULE ${CMAKE_CURRENT_SOURCE_DIR}/modules/slow_close.c)
set_target_properties(pkltest_slow_close PROPERTIES PREFIX "" C_STANDARD 11)
target_link_libraries(pkltest_slow_close PRIVATE ${CMAKE_DL_LIBS})
if(TARGET launcher_smoke_test)
  add_dependencies(launcher_smoke_test pkltest_slow_close)
endif()

# No thread to be had, preloaded into the launcher and pklpack.
add_library(pkltest_no_threads MODULE ${CMAKE_CURRENT_SOURCE_DIR}/modules/no_threads.c)
set_target_properties(pkltest_no_threads PROPERTIES PREFIX "" C_STANDARD 11)
if(TARGET reliability_hardening_test)
  add_dependencies(reliability_hardening_test pkltest_no_threads)
endif()
