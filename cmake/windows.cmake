# The Windows (mingw-w64) build: the system libraries the backends call, libgcrypt
# from Debian's mingw package, and the resource compiler for the executables'
# resources. Included by dependencies.cmake when WIN32.
enable_language(RC)

# The WebView2 window host cannot be built here, so the Windows build has no page
# to serve: the asset store (and its Brotli decoder, not packaged for mingw) stays out.
list(FILTER CORE_SOURCES EXCLUDE REGEX "/assets\\.cpp$")

# Static libgcrypt needs libgpg-error, which needs Winsock.
target_link_libraries(corvane_deps INTERFACE gcrypt gpg-error ws2_32 user32 gdi32 advapi32)
target_compile_definitions(corvane_deps INTERFACE UNICODE _UNICODE)

# Resources of the executable: windres finds "icon.ico" and "corvane.manifest"
# through these folders.
set(CORVANE_RESOURCE_SCRIPT ${NATIVE}/windows/corvane.rc)
set(CORVANE_RESOURCE_INCLUDES ${NATIVE}/windows ${CMAKE_SOURCE_DIR}/apps/desktop/icons)
