# The embedded web assets. tools/embed_assets turns a web build folder into a
# generated source (Brotli values, perfect-hash index, host script hashes, icon);
# corvane_embed_assets() makes one table library of it. Every executable links
# exactly one table (corvane_link_embedded), so tests can embed other folders.

if(CMAKE_CROSSCOMPILING)
  # The tool cannot run on a cross build, and the Windows build is the platform
  # services without the windowed app: link an empty table.
  set(_empty ${GENERATED}/corvane_embedded.cpp)
  file(CONFIGURE OUTPUT ${_empty} CONTENT
       "// Empty asset table of a cross build.\n#include \"embedded_data.hpp\"\n\nnamespace corvane {\nconstinit const AssetTable embedded_asset_table{};\n}  // namespace corvane\n")
  add_library(corvane_embedded STATIC ${_empty})
  target_include_directories(corvane_embedded PUBLIC ${NATIVE})
  return()
endif()

add_executable(embed_assets ${NATIVE}/tools/embed_assets.cpp)
target_include_directories(embed_assets PRIVATE ${NATIVE})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::GCRYPT Threads::Threads)

# corvane_embed_assets(<target> <dist dir> [DEPENDS <files or targets>...])
# Builds the table library <target> from <dist dir>. Without DEPENDS the folder's
# files are globbed as dependencies; a folder written during the build passes
# its stamp file and producing target in DEPENDS instead (files that a build step
# deletes must not be listed as inputs).
function(corvane_embed_assets target dist_dir)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "DEPENDS")
  set(scripts_dir ${NATIVE}/host/scripts)
  set(icon ${CMAKE_SOURCE_DIR}/apps/desktop/icons/32x32.png)
  # Globs with CONFIGURE_DEPENDS notice scripts and the icon appearing later.
  file(GLOB scripts CONFIGURE_DEPENDS ${scripts_dir}/*.js)
  file(GLOB icon_found CONFIGURE_DEPENDS ${icon})
  set(inputs ${ARG_DEPENDS})
  if(NOT ARG_DEPENDS)
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist_dir}/*)
    list(APPEND inputs ${dist_files})
  endif()
  set(out_cpp ${GENERATED}/${target}.cpp)
  set(out_bin ${GENERATED}/${target}.bin)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_bin}
    COMMAND embed_assets ${dist_dir} ${scripts_dir} ${icon} ${out_cpp} ${out_bin}
    DEPENDS embed_assets ${inputs} ${scripts} ${icon_found}
    COMMENT "Embedding web assets of ${dist_dir}"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp})
  # The object pulls the blob in with .incbin, which the compiler's dependency
  # scan does not see.
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS ${out_bin})
  target_include_directories(${target} PUBLIC ${NATIVE} ${GENERATED})
  foreach(dep ${ARG_DEPENDS})
    if(TARGET ${dep})
      add_dependencies(${target} ${dep})
    endif()
  endforeach()
endfunction()

# web.cmake sets the folder, its stamp and the target that brings it up to date.
corvane_embed_assets(corvane_embedded ${CORVANE_DIST_DIR} DEPENDS ${CORVANE_DIST_STAMP}
                     corvane_web_dist)
