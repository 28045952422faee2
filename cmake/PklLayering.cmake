# pkl_allowed_includes(TARGET FOLDER prefix...): before TARGET builds, every .cpp and .h
# of FOLDER (not its subfolders) is checked to include project headers only from the
# given prefixes, so that an include against the layering fails the build.
function(pkl_allowed_includes inTarget inFolder)
  file(GLOB sources CONFIGURE_DEPENDS ${inFolder}/*.cpp ${inFolder}/*.h)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${inTarget}.includes-checked)
  string(REPLACE ";" " " sourceList "${sources}")
  string(REPLACE ";" " " allowedList "${ARGN}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DSOURCES=${sourceList}" "-DALLOWED=${allowedList}"
            -DTARGET=${inTarget} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of ${inTarget}"
    VERBATIM)
  add_custom_target(${inTarget}_includes DEPENDS ${stamp})
  add_dependencies(${inTarget} ${inTarget}_includes)
endfunction()
