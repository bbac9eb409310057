# Update staging and install-and-restart against real curl, a loopback HTTP server and
# minisign key pairs made by the test.
add_executable(update_driver ${CMAKE_CURRENT_LIST_DIR}/update_driver.cpp)
target_link_libraries(update_driver PRIVATE corvane_core corvane_host_headless)
corvane_link_embedded(update_driver)

add_executable(update_test_installer ${CMAKE_CURRENT_LIST_DIR}/update_test_installer.c)

add_test(NAME updates.staging_and_restart
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/update_test.py $<TARGET_FILE:update_driver>
                 $<TARGET_FILE:update_test_installer>)
set_tests_properties(updates.staging_and_restart PROPERTIES LABELS integration TIMEOUT 300)
