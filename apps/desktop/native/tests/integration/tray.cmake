# The tray's StatusNotifierItem against a fake panel on a private session bus.
add_executable(tray_integration_tests ${CMAKE_CURRENT_LIST_DIR}/tray_sni_test.cpp)
target_link_libraries(tray_integration_tests PRIVATE corvane_core corvane_host_gtk
                                                     PkgConfig::GTK GTest::gtest_main)
corvane_link_embedded(tray_integration_tests)
# dbus-run-session gives the whole run a bus of its own and stops it afterwards.
add_test(NAME tray_sni
         COMMAND dbus-run-session -- $<TARGET_FILE:tray_integration_tests>
                 --gtest_filter=SniTray.*)
add_test(NAME tray_sni_no_bus
         COMMAND ${CMAKE_COMMAND} -E env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus
                 $<TARGET_FILE:tray_integration_tests> --gtest_filter=SniTrayNoBus.*)
set_tests_properties(tray_sni tray_sni_no_bus PROPERTIES LABELS integration TIMEOUT 60)
