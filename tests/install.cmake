# make install's tree (cmake --install into a DESTDIR), used where it lies: its pklpack
# finds the installed launcher and window module, its pkl-open opens what it made.
if(TARGET pklpack AND TARGET pkl-open AND TARGET pkl-launcher)
  add_test(NAME Install.TheInstalledToolsFindEachOther
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install-check.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_INSTALL_LIBDIR} ${CMAKE_BINARY_DIR}/install-check)
endif()

# The pages and the completion the docs test reads are made by the build.
if(TARGET docs_test AND TARGET pkl-docs-files)
  add_dependencies(docs_test pkl-docs-files)
endif()
