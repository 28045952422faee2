# `make demo` as a test: the example bundle is packed and opened from the build tree,
# and the example reports the argument and bundle path the launcher gave it.
if(TARGET pkl-launcher AND TARGET pklpack AND TARGET hello)
  add_test(NAME Demo.PacksAndOpensTheExample
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/demo.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Demo.PacksAndOpensTheExample PROPERTIES
    ENVIRONMENT "TMPDIR=${CMAKE_BINARY_DIR}/demo-tmp;PKL_UI=console"
    FIXTURES_REQUIRED PklDemoTemp
    PASS_REGULAR_EXPRESSION "\\[1\\] \"hello world\".*PKL_BUNDLE_PATH=/.*/demo/Hello.app"
    TIMEOUT 300)
  add_test(NAME Demo.TemporaryDirectory
           COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/demo-tmp)
  set_tests_properties(Demo.TemporaryDirectory PROPERTIES FIXTURES_SETUP PklDemoTemp)
endif()
