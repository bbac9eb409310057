# End-to-end tests: the real executable under a private Xvfb, driven through
# WebKitWebDriver (tests/support/corvane_e2e.py). A second executable embeds the
# test web folder beside this file for the policy and bridge checks.
set(CORVANE_E2E_SUPPORT ${NATIVE}/tests/support)
add_executable(corvane_xclose ${CORVANE_E2E_SUPPORT}/xclose.c)
target_link_libraries(corvane_xclose PRIVATE PkgConfig::X11)
add_executable(corvane_miniwm ${CORVANE_E2E_SUPPORT}/miniwm.c)
target_link_libraries(corvane_miniwm PRIVATE PkgConfig::X11)
pkg_check_modules(CORVANE_DRAG REQUIRED IMPORTED_TARGET gtk+-3.0 x11 xtst)
add_executable(corvane_dragsource ${CORVANE_E2E_SUPPORT}/dragsource.c)
target_link_libraries(corvane_dragsource PRIVATE PkgConfig::CORVANE_DRAG)
# A StatusNotifierWatcher stand-in for the tray test.
add_executable(corvane_fake_watcher ${CORVANE_E2E_SUPPORT}/fake_watcher.c)
target_link_libraries(corvane_fake_watcher PRIVATE PkgConfig::GTK)

# Only these test programs let WebKitWebDriver drive them; the released program
# refuses (host/gtk/automation.hpp). corvane_driven is the released program's page
# with the driver allowed.
corvane_embed_assets(corvane_e2e_assets ${CMAKE_CURRENT_LIST_DIR}/web)
add_executable(corvane_e2e ${NATIVE}/main.cpp)
target_link_libraries(corvane_e2e PRIVATE corvane_automation_allowed corvane_core corvane_host_gtk
                                          corvane_e2e_assets)
add_executable(corvane_driven ${NATIVE}/main.cpp)
target_link_libraries(corvane_driven PRIVATE corvane_automation_allowed corvane_core
                                             corvane_host_gtk)
corvane_link_embedded(corvane_driven)

# corvane_add_e2e_test(<name> <script.py>): one ctest per script, label e2e.
function(corvane_add_e2e_test name script)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script})
  set_tests_properties(${name} PROPERTIES
    LABELS e2e TIMEOUT 120
    ENVIRONMENT "PYTHONPATH=${CORVANE_E2E_SUPPORT};CORVANE_EXE=$<TARGET_FILE:corvane_driven>;CORVANE_RELEASE_EXE=$<TARGET_FILE:corvane>;CORVANE_E2E_EXE=$<TARGET_FILE:corvane_e2e>;CORVANE_E2E_XCLOSE=$<TARGET_FILE:corvane_xclose>;CORVANE_E2E_WM=$<TARGET_FILE:corvane_miniwm>;CORVANE_E2E_DRAG=$<TARGET_FILE:corvane_dragsource>;CORVANE_E2E_WATCHER=$<TARGET_FILE:corvane_fake_watcher>")
endfunction()

corvane_add_e2e_test(e2e_window ${CMAKE_CURRENT_LIST_DIR}/test_window.py)
corvane_add_e2e_test(e2e_bridge ${CMAKE_CURRENT_LIST_DIR}/test_bridge.py)
corvane_add_e2e_test(e2e_minimised ${CMAKE_CURRENT_LIST_DIR}/test_minimised.py)
corvane_add_e2e_test(e2e_ptt ${CMAKE_CURRENT_LIST_DIR}/test_ptt.py)
corvane_add_e2e_test(e2e_navigation ${CMAKE_CURRENT_LIST_DIR}/test_navigation.py)
corvane_add_e2e_test(e2e_drop ${CMAKE_CURRENT_LIST_DIR}/test_drop.py)
corvane_add_e2e_test(e2e_sandbox ${CMAKE_CURRENT_LIST_DIR}/test_sandbox.py)
corvane_add_e2e_test(e2e_release ${CMAKE_CURRENT_LIST_DIR}/test_release.py)
corvane_add_e2e_test(e2e_tray ${CMAKE_CURRENT_LIST_DIR}/test_tray.py)
