# Third-party libraries, found once. corvane_deps is what every layer may see (JSON);
# the lists below go only to the layer that wraps them (CMakeLists.txt).
#   CORVANE_PLATFORM_LIBRARIES   platform/<os>: key state, upper-casing, processes
#   CORVANE_SIGNATURE_LIBRARIES  update_signature.cpp
#   PkgConfig::BROTLI            assets.cpp and the asset tool
#   PkgConfig::PIXBUF            the icon decoder (platform/linux/icon.cpp)
#   PkgConfig::GTK               the GTK host backend (host/gtk)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

add_library(corvane_deps INTERFACE)
target_link_libraries(corvane_deps INTERFACE nlohmann_json::nlohmann_json)

if(WIN32)
  # mingw-w64 libraries and the resources of the executable.
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
  return()
endif()

find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)  # test drivers and benchmarks
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xi xcb xcb-xinput xcb-xkb xkbcommon-x11)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
set(CORVANE_PLATFORM_LIBRARIES Threads::Threads PkgConfig::X11 PkgConfig::ICU)
set(CORVANE_SIGNATURE_LIBRARIES PkgConfig::GCRYPT)

find_package(GTest)
