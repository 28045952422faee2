# The preflight tests call the launcher's checks directly and open bundles with the
# built launcher and pklpack.
if(TARGET preflight_test)
  target_link_libraries(preflight_test PRIVATE pklcore)
  foreach(dependency pkl-launcher pklpack)
    add_dependencies(preflight_test ${dependency})
  endforeach()
endif()
