# The launcher DarudaZudadu, and how the programs reach a desktop.
#
# The launcher is the program that the desktop starts for opened URLs. It
# starts the client program DarudaZudaduExecutable from its own folder, so it
# is built into the client's folder; it links wxWidgets only, and shares the
# reading of its command line (operands.cpp) with the client.
#
# Installed, both programs and the client's resources keep the build tree's
# layout in <prefix>/lib/darudazudadu, and a desktop entry in
# <prefix>/share/applications hands URLs of the scheme "darudazudadu" to the
# launcher (after update-desktop-database on that folder). All of it is the
# install component "client".
add_executable(z2launcher ${CMAKE_CURRENT_LIST_DIR}/macLauncher.cpp ${CMAKE_CURRENT_LIST_DIR}/operands.cpp)
# It settles the descriptors it inherits as the client does.
target_sources(z2launcher PRIVATE ${CMAKE_SOURCE_DIR}/libs/base/arch/inheritance.cpp)
target_compile_options(z2launcher PRIVATE ${Z2_WARNINGS})
target_include_directories(z2launcher PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(z2launcher SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(z2launcher PRIVATE ${wxWidgets_DEFINITIONS})
target_link_libraries(z2launcher PRIVATE ${wxWidgets_LIBRARIES})
set_target_properties(z2launcher PROPERTIES
  OUTPUT_NAME DarudaZudadu
  RUNTIME_OUTPUT_DIRECTORY ${Z2_GUI_BIN_DIR})

set(Z2_APP_INSTALL_DIR lib/darudazudadu)
install(TARGETS z2launcher RUNTIME DESTINATION ${Z2_APP_INSTALL_DIR} COMPONENT client)
if(TARGET darudazudadu)
  install(PROGRAMS $<TARGET_FILE:darudazudadu> DESTINATION ${Z2_APP_INSTALL_DIR}
          RENAME DarudaZudaduExecutable COMPONENT client)
endif()
# Pictures (share/) and catalogs (lang/) where the client looks for them.
install(DIRECTORY ${Z2_GUI_BIN_DIR}/share ${Z2_GUI_BIN_DIR}/lang DESTINATION ${Z2_APP_INSTALL_DIR}
        COMPONENT client)

# The entry names the launcher by its absolute path, which is known only at
# install time (cmake --install --prefix may move it).
install(CODE "
  set(Z2_APP_DIR \"\${CMAKE_INSTALL_PREFIX}/${Z2_APP_INSTALL_DIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/desktopentry.cmake\")
  z2_write_desktop_entry(\"${CMAKE_CURRENT_LIST_DIR}/darudazudadu.desktop.in\" \"\${Z2_APP_DIR}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/darudazudadu.desktop\")
  " COMPONENT client)
