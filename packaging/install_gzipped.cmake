# install_gzipped.cmake - installs a file compressed with gzip -9n (no name
# or time stamp in it, so the same file always gives the same bytes), as
# manual pages and changelogs are installed.
#
#   cloak_install_gzipped(SOURCE TARGET DESTINATION)
#
# builds SOURCE.gz in the current binary folder with target TARGET and
# installs it in DESTINATION. Run as a script (cmake -P) with INPUT and
# OUTPUT, it does the compression itself.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${GZIP} -9 -n -c INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "gzip ${INPUT}: ${status}")
  endif()
  return()
endif()

find_program(CLOAK_GZIP gzip REQUIRED)
set(CLOAK_INSTALL_GZIPPED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(cloak_install_gzipped source target destination)
  get_filename_component(name ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${CLOAK_GZIP} -DINPUT=${source} -DOUTPUT=${output}
      -P ${CLOAK_INSTALL_GZIPPED_SCRIPT}
    DEPENDS ${source} ${CLOAK_INSTALL_GZIPPED_SCRIPT}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${destination})
endfunction()
