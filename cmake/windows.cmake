# The Windows (mingw-w64) build: the system libraries the backends call, libgcrypt
# from Debian's mingw package, and the resource compiler for the executables'
# resources. Included by dependencies.cmake when WIN32.
enable_language(RC)

# The system headers are always on the mingw include path; the layers test checks
# that no app module includes them.
set(CORVANE_PLATFORM_LIBRARIES user32 gdi32 advapi32)
# Static libgcrypt needs libgpg-error, which needs Winsock.
set(CORVANE_SIGNATURE_LIBRARIES gcrypt gpg-error ws2_32)
target_compile_definitions(corvane_deps INTERFACE UNICODE _UNICODE)

# Resources of the executable: windres finds "icon.ico" and "corvane.manifest"
# through these folders.
configure_file(${NATIVE}/windows/corvane.rc.in ${GENERATED}/corvane.rc @ONLY)
set(CORVANE_RESOURCE_SCRIPT ${GENERATED}/corvane.rc)
set(CORVANE_RESOURCE_INCLUDES ${NATIVE}/windows ${CMAKE_SOURCE_DIR}/apps/desktop/icons)
