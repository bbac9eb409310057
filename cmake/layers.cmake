# The layer rule as a test: app modules and host/ include no OS or toolkit header
# and no backend header. The build keeps most of them off the include path, but
# system headers (unistd.h, windows.h, X11/…) are always on it, so the sources
# are read.
#   cmake -D ROOT=<apps/desktop/native> -P layers.cmake
# Fails listing every offending include.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "layers.cmake: ROOT is not set")
endif()

# Headers that belong to an OS or a toolkit, and the backends' own headers.
set(_forbidden
    "^(windows|winsock2|ws2tcpip|shellapi|shlobj|psapi|tlhelp32|process|io|direct)\\.h$"
    "^(unistd|fcntl|spawn|dirent|pthread|malloc|dlfcn|poll|termios|pwd|grp)\\.h$"
    "^(sys|linux|X11|xcb|xkbcommon)/"
    "^(gtk|gdk|gdk-pixbuf|glib|gio|gobject|webkit2|jsc|libsoup)/" "^(glib|gio)\\.h$"
    "^(unicode|brotli)/" "^gcrypt\\.h$"
    "^platform/(linux|windows)/" "^host/gtk/")
# The files that wrap one library (their own small build targets) may include it.
set(_wrappers "assets.cpp=^brotli/" "update_signature.cpp=^gcrypt\\.h$")

file(GLOB _files LIST_DIRECTORIES false "${ROOT}/*.cpp" "${ROOT}/*.hpp" "${ROOT}/host/*.cpp"
     "${ROOT}/host/*.hpp" "${ROOT}/host/headless/*.cpp" "${ROOT}/host/headless/*.hpp")
set(_found "")
foreach(file ${_files})
  cmake_path(GET file FILENAME name)
  set(allowed "")
  foreach(wrapper ${_wrappers})
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${wrapper}")
    if(name STREQUAL CMAKE_MATCH_1)
      set(allowed "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
    if(allowed AND header MATCHES "${allowed}")
      continue()
    endif()
    foreach(pattern ${_forbidden})
      if(header MATCHES "${pattern}")
        cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${ROOT}" OUTPUT_VARIABLE shown)
        string(APPEND _found "  ${shown}: ${header}\n")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "OS or toolkit headers outside the backends (host/gtk, platform/<os>):\n"
                      "${_found}")
endif()
