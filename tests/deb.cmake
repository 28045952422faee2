# The Debian package from end to end (scripts/deb-check.sh): make deb, then the package
# installed, used and removed in debootstrap roots of bookworm and trixie, kept in
# deb-check/ of the build tree between runs. It builds a package and runs none of the
# tests' own code, so the sanitizer build leaves it out; without root, dpkg-buildpackage
# or debootstrap it is skipped, saying why.
if(NOT PKL_SANITIZE)
  add_test(NAME DebianPackage.InstalledUsedAndRemoved
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/deb-check.sh --out ${CMAKE_BINARY_DIR}/deb-check
                   --build ${CMAKE_BINARY_DIR})
  set_tests_properties(DebianPackage.InstalledUsedAndRemoved PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 3000 PROCESSORS 4 ENVIRONMENT JOBS=4)
endif()
