# The Linux product carries what it links: the programs of the application
# directory are stripped and find the shared libraries beside them, which
# tools/bundle-libraries copies there before the payload is packed.
if(NOT WIN32)
  set(APP_PROGRAMS ridara ridara-cli)
  set_target_properties(${APP_PROGRAMS} PROPERTIES BUILD_RPATH "\$ORIGIN")
  foreach(program ${APP_PROGRAMS})
    target_link_options(${program} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>
      # DT_RPATH, unlike DT_RUNPATH, also serves the libraries' own dependencies.
      -Wl,--disable-new-dtags)
  endforeach()
  set(APP_LIBRARIES_STAMP ${CMAKE_BINARY_DIR}/app_libraries.stamp)
  add_custom_command(OUTPUT ${APP_LIBRARIES_STAMP}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/bundle-libraries --prefer ${BUNDLE_PREFERRED_DIR} ${APP_DIR}
            $<TARGET_FILE:ridara> $<TARGET_FILE:ridara-cli> ${APP_DIR}/tkdnd/libtkdnd2.10.3.so
    COMMAND ${CMAKE_COMMAND} -E touch ${APP_LIBRARIES_STAMP}
    DEPENDS ridara ridara-cli shell_libraries ${CMAKE_BINARY_DIR}/shell/shell_libraries.stamp expat_library
            ${CMAKE_SOURCE_DIR}/tools/bundle-libraries
    COMMENT "Copying the shared libraries of the programs into the application directory")
  add_custom_target(app_libraries ALL DEPENDS ${APP_LIBRARIES_STAMP})
  if(TARGET payload)
    add_dependencies(payload app_libraries)
  endif()
endif()
