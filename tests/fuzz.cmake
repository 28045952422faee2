# A short run of every libFuzzer target, in its own clang build folder. Only in the
# plain build: the targets carry AddressSanitizer and UndefinedBehaviorSanitizer
# themselves, and one run per `make test` is enough. Longer runs:
# scripts/fuzz.sh SECONDS.
if(NOT PKL_SANITIZE)
  add_test(NAME fuzz_short COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh 30)
  set_tests_properties(fuzz_short PROPERTIES
    TIMEOUT 1200
    SKIP_RETURN_CODE 77
    ENVIRONMENT "PKL_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz-build;TMPDIR=${CMAKE_BINARY_DIR}/fuzz-tmp")
endif()
