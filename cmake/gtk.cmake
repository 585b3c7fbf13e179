# The desktop app: the GTK3 + WebKitGTK shell (dure_gtk) and the executable `dure`.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
# The desktop pet's window order and the window list speak X11 directly.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# The clipboard is read on a connection of its own, bounded in bytes (x11_selection.cpp).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

file(GLOB DURE_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp)
add_library(dure_gtk STATIC ${DURE_GTK_SOURCES})
# The status-bar library is loaded when the icon is first made (gtk_menus.cpp): its header only.
target_link_libraries(dure_gtk PUBLIC dure_core PkgConfig::GTK3 PkgConfig::WEBKIT
  PkgConfig::LIBNOTIFY PkgConfig::X11 PkgConfig::XCB ${CMAKE_DL_LIBS})
target_include_directories(dure_gtk PUBLIC ${APPINDICATOR_INCLUDE_DIRS})

add_executable(dure ${CMAKE_SOURCE_DIR}/src/main/main.cpp)
target_link_libraries(dure PRIVATE dure_gtk dure_app)
# Only the libraries the program calls are loaded at start.
target_link_options(dure PRIVATE LINKER:--as-needed)

include(GNUInstallDirs)
install(TARGETS dure RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${CMAKE_SOURCE_DIR}/packaging/ai.brastonvik.helper.desktop.in
  ${CMAKE_BINARY_DIR}/ai.brastonvik.helper.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ai.brastonvik.helper.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
