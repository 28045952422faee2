# The system floor test reads the built launcher and module and packs the example, so
# it needs them built, and is told what this build promises of them.
if(TARGET system_floor_test)
  foreach(dependency pkl-launcher pklgtk pklpack hello)
    if(TARGET ${dependency})
      add_dependencies(system_floor_test ${dependency})
    endif()
  endforeach()
  target_compile_definitions(system_floor_test PRIVATE
    PKL_LAUNCHER_SELF_CONTAINED=$<BOOL:${PKL_LAUNCHER_SELF_CONTAINED}>
    PKL_SANITIZED=$<BOOL:${PKL_SANITIZE}>)
endif()
