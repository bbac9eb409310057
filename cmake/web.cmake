# The web folder that gets embedded into the executable.
#
# Included by the top-level CMakeLists.txt; sets for the asset step:
#   CORVANE_DIST_DIR    the built web folder
#   CORVANE_DIST_STAMP  a file that is rewritten whenever that folder's content changes
#   corvane_web_dist    a target that brings the folder up to date
# With CORVANE_WEB_DIST empty the folder is apps/desktop/web/dist, built by Vite; with
# it set, that folder is taken as it is and nothing runs npm.
#
# The same file is also the build-time script of the Vite step (cmake -P), so the
# rule for "is node_modules current" lives next to the rule that calls it.

# The web build's inputs: these files at the top of the web folder, and src/ whole.
set(_corvane_web_files index.html package.json package-lock.json vite.config.ts tsconfig.json)

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -D WEB_DIR=... -D STAMP=... -D VERSION=... -D NPM=... -D NPX=... -P web.cmake
  foreach(var WEB_DIR STAMP VERSION)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "web.cmake: ${var} is not set")
    endif()
  endforeach()
  foreach(tool NPM NPX)
    if(NOT ${tool} OR NOT EXISTS "${${tool}}")
      message(FATAL_ERROR "web build: ${tool} not found (scripts/setup installs Node.js and npm)")
    endif()
  endforeach()

  # Several build trees share the one web folder; one npm or Vite run at a time.
  # The lock lives outside the source tree so it never shows up in it.
  set(tmp "$ENV{TMPDIR}")
  if(NOT tmp)
    set(tmp /tmp)
  endif()
  string(SHA1 web_key "${WEB_DIR}")
  set(lock "${tmp}/corvane-web-${web_key}.lock")
  file(LOCK "${lock}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
  if(NOT lock_result STREQUAL "0")
    message(FATAL_ERROR "web build: cannot lock ${WEB_DIR}: ${lock_result}")
  endif()

  # scripts/setup leaves this stamp after npm ci; a newer lock file means the
  # installed packages are stale.
  set(setup_stamp "${WEB_DIR}/node_modules/.setup-stamp")
  if(NOT IS_DIRECTORY "${WEB_DIR}/node_modules"
     OR "${WEB_DIR}/package-lock.json" IS_NEWER_THAN "${setup_stamp}")
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                    WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE npm_result)
    if(NOT npm_result EQUAL 0)
      message(FATAL_ERROR "web build: npm ci failed (${npm_result})")
    endif()
    file(TOUCH "${setup_stamp}")
  endif()

  # Another build tree may already have built the same sources; Vite empties the
  # folder first, so rebuilding under a reader would pull files away from it.
  # The page shows the build's version: a folder built for another one is stale.
  set(version_stamp "${WEB_DIR}/node_modules/.corvane-version")
  set(built_version "")
  if(EXISTS "${version_stamp}")
    file(READ "${version_stamp}" built_version)
  endif()
  set(dist_current FALSE)
  if(EXISTS "${WEB_DIR}/dist/index.html" AND built_version STREQUAL VERSION)
    set(dist_current TRUE)
    file(GLOB_RECURSE inputs LIST_DIRECTORIES false "${WEB_DIR}/src/*")
    list(TRANSFORM _corvane_web_files PREPEND "${WEB_DIR}/" OUTPUT_VARIABLE top_files)
    foreach(input IN LISTS inputs top_files ITEMS "${setup_stamp}")
      if("${input}" IS_NEWER_THAN "${WEB_DIR}/dist/index.html")
        set(dist_current FALSE)
        break()
      endif()
    endforeach()
  endif()

  if(NOT dist_current)
    # Vite strips types without checking them; the compiler checks them first.
    execute_process(COMMAND "${NPX}" --no-install tsc --noEmit
                    WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE tsc_result)
    if(NOT tsc_result EQUAL 0)
      message(FATAL_ERROR "web build: type check failed (${tsc_result})")
    endif()
    # Vite hands VITE_* variables to the page (import.meta.env).
    set(ENV{VITE_CORVANE_VERSION} "${VERSION}")
    execute_process(COMMAND "${NPX}" --no-install vite build --logLevel warn
                    WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE vite_result)
    if(NOT vite_result EQUAL 0)
      message(FATAL_ERROR "web build: vite build failed (${vite_result})")
    endif()
    file(WRITE "${version_stamp}" "${VERSION}")
  endif()
  file(TOUCH "${STAMP}")
  file(LOCK "${lock}" RELEASE)
  return()
endif()

if(CORVANE_WEB_DIST)
  cmake_path(ABSOLUTE_PATH CORVANE_WEB_DIST BASE_DIRECTORY "${CMAKE_SOURCE_DIR}"
             NORMALIZE OUTPUT_VARIABLE CORVANE_DIST_DIR)
  string(REGEX REPLACE "(.)/+$" "\\1" CORVANE_DIST_DIR "${CORVANE_DIST_DIR}")
  if(NOT EXISTS "${CORVANE_DIST_DIR}/index.html")
    message(FATAL_ERROR "CORVANE_WEB_DIST: ${CORVANE_DIST_DIR} holds no index.html")
  endif()

  file(GLOB_RECURSE _corvane_dist_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
       "${CORVANE_DIST_DIR}/*")
  # The list itself is an input too: a removed file makes no remaining file newer.
  # file(CONFIGURE) rewrites it only when the list changed.
  list(JOIN _corvane_dist_files "\n" _corvane_dist_list)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/web-dist.files" CONTENT "${_corvane_dist_list}\n"
       @ONLY)
  set(CORVANE_DIST_STAMP "${CMAKE_BINARY_DIR}/web-dist.stamp")
  add_custom_command(
    OUTPUT "${CORVANE_DIST_STAMP}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${CORVANE_DIST_STAMP}"
    DEPENDS ${_corvane_dist_files} "${CMAKE_BINARY_DIR}/web-dist.files"
    COMMENT "Taking the web folder ${CORVANE_DIST_DIR}"
    VERBATIM)
  add_custom_target(corvane_web_dist)
else()
  set(_corvane_web_dir "${CMAKE_SOURCE_DIR}/apps/desktop/web")
  set(CORVANE_DIST_DIR "${_corvane_web_dir}/dist")
  set(CORVANE_DIST_STAMP "${CMAKE_BINARY_DIR}/web-dist.stamp")

  # Globbed, not listed, so a missing optional file or a new source needs no edit here.
  list(TRANSFORM _corvane_web_files PREPEND "${_corvane_web_dir}/"
       OUTPUT_VARIABLE _corvane_web_top)
  file(GLOB _corvane_web_sources CONFIGURE_DEPENDS LIST_DIRECTORIES false ${_corvane_web_top})
  file(GLOB_RECURSE _corvane_web_src CONFIGURE_DEPENDS LIST_DIRECTORIES false
       "${_corvane_web_dir}/src/*")
  list(APPEND _corvane_web_sources ${_corvane_web_src})

  find_program(CORVANE_NPM npm)
  find_program(CORVANE_NPX npx)
  add_custom_command(
    OUTPUT "${CORVANE_DIST_STAMP}"
    COMMAND "${CMAKE_COMMAND}" -D "WEB_DIR=${_corvane_web_dir}" -D "STAMP=${CORVANE_DIST_STAMP}"
            -D "VERSION=${PROJECT_VERSION}"
            -D "NPM=${CORVANE_NPM}" -D "NPX=${CORVANE_NPX}" -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS ${_corvane_web_sources} "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Building the web folder (vite build)"
    VERBATIM USES_TERMINAL)
  add_custom_target(corvane_web_dist DEPENDS "${CORVANE_DIST_STAMP}")
endif()
