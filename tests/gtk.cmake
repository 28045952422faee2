# The window tests: the GTK module driven on a private X server (each test program
# starts its own Xvfb). Fontconfig keeps caches for the life of the process,
# which the leak checker would report; those are suppressed for these tests only.
if(TARGET pklgtk)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)  # imported targets are per folder
  add_library(pklgtktestsupport STATIC ${CMAKE_CURRENT_SOURCE_DIR}/gtk/GtkTestSupport.cpp)
  target_link_libraries(pklgtktestsupport PUBLIC pkltestsupport)

  set(PKL_GTK_LSAN_OPTIONS
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/gtk/lsan.supp:print_suppressions=0")
  file(GLOB PKL_GTK_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gtk/*_test.cpp)
  foreach(src ${PKL_GTK_TEST_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE pklgtktestsupport PkgConfig::GTK3 GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_dependencies(${name} pklgtk)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "${PKL_GTK_LSAN_OPTIONS}")
  endforeach()
endif()
