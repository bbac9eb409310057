# Third-party libraries, found once. OS headers stay inside the backends; these
# targets only carry include paths and link lines.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_library(corvane_deps INTERFACE)
target_link_libraries(corvane_deps INTERFACE nlohmann_json::nlohmann_json)

if(WIN32)
  # mingw-w64 libraries and the resources of the executable.
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake OPTIONAL)
  return()
endif()

find_package(Threads REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xi xcb xcb-xinput xcb-xkb xkbcommon-x11)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
target_link_libraries(corvane_deps INTERFACE Threads::Threads PkgConfig::BROTLI PkgConfig::ICU
                                             PkgConfig::GCRYPT PkgConfig::X11)
# Only the GTK backend and <feature>_linux.cpp files that need GdkPixbuf use these.
add_library(corvane_gtk_deps INTERFACE)
target_link_libraries(corvane_gtk_deps INTERFACE PkgConfig::GTK)
target_link_libraries(corvane_deps INTERFACE corvane_gtk_deps)

find_package(GTest)
