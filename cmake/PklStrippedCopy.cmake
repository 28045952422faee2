# pkl_stripped_copy(TARGET): after TARGET builds, <file>.stripped beside it holds the
# same program without debugging information (the form pklpack copies into bundles),
# and <file>.debug holds that information, found through the copy's debug link.
# The sanitizer build keeps the symbol table, so that its reports still name functions.
# pkl_install_stripped(TARGET DESTINATION): installs the copy under the target's own
# name, and the debug file in DESTINATION/.debug where debuggers look for it (unless
# PKL_INSTALL_DEBUG_FILES is off).
option(PKL_INSTALL_DEBUG_FILES "Install the debugging information of the stripped copies" ON)
function(pkl_stripped_copy inTarget)
  if(NOT CMAKE_OBJCOPY)
    message(STATUS "no objcopy: ${inTarget} goes into bundles with its debugging information")
    return()
  endif()
  set(strip --strip-all)
  if(PKL_SANITIZE)
    set(strip --strip-debug)
  endif()
  set(file $<TARGET_FILE:${inTarget}>)
  add_custom_command(TARGET ${inTarget} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} ${strip} --add-gnu-debuglink=${file}.debug ${file} ${file}.stripped
    COMMENT "Stripping ${inTarget}"
    VERBATIM)
  set_property(TARGET ${inTarget} PROPERTY PKL_STRIPPED_COPY ON)
endfunction()

function(pkl_install_stripped inTarget inDestination)
  get_target_property(stripped ${inTarget} PKL_STRIPPED_COPY)
  if(NOT stripped)
    install(TARGETS ${inTarget} DESTINATION ${inDestination})
    return()
  endif()
  install(PROGRAMS $<TARGET_FILE:${inTarget}>.stripped DESTINATION ${inDestination}
          RENAME $<TARGET_FILE_NAME:${inTarget}>)
  if(PKL_INSTALL_DEBUG_FILES)
    install(FILES $<TARGET_FILE:${inTarget}>.debug DESTINATION ${inDestination}/.debug)
  endif()
endfunction()
