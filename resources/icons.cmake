# The product icon and the logo of the main window's header bar, into the
# application directory. Windows takes the .ico; X11 takes window icons only as
# photo images, so the PNG form of the icon goes along.
set(ICON_FILES Zelvo_Ridara.ico Zelvo_Ridara.png logo.png)
set(ICON_OUTPUTS)
foreach(name ${ICON_FILES})
  add_custom_command(OUTPUT ${APP_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${name} ${APP_DIR}/${name}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  list(APPEND ICON_OUTPUTS ${APP_DIR}/${name})
endforeach()
add_custom_target(icon_resources ALL DEPENDS ${ICON_OUTPUTS})
if(TARGET ridara)
  add_dependencies(ridara icon_resources)
endif()
