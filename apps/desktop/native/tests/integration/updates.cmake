# Update staging and install-and-restart against real curl, a loopback HTTP server and
# minisign key pairs made by the test.
add_executable(update_driver ${CMAKE_CURRENT_LIST_DIR}/update_driver.cpp)
target_link_libraries(update_driver PRIVATE corvane_core corvane_host_headless)
corvane_link_embedded(update_driver)

add_executable(update_test_installer ${CMAKE_CURRENT_LIST_DIR}/update_test_installer.c)

add_test(NAME updates.staging_and_restart
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/update_test.py $<TARGET_FILE:update_driver>
                 $<TARGET_FILE:update_test_installer>)
set_tests_properties(updates.staging_and_restart PROPERTIES LABELS integration TIMEOUT 300)

# Configure-time check of the release key: empty warns, malformed stops, a real
# minisign key line passes.
add_test(NAME updates.release_key_empty
         COMMAND ${CMAKE_COMMAND} -DCORVANE_UPDATE_PUBKEY= -P ${CMAKE_SOURCE_DIR}/cmake/update_key.cmake)
set_tests_properties(updates.release_key_empty PROPERTIES LABELS unit
                     PASS_REGULAR_EXPRESSION "CORVANE_UPDATE_PUBKEY is empty: this build will never")
add_test(NAME updates.release_key_valid
         COMMAND ${CMAKE_COMMAND} -DCORVANE_UPDATE_PUBKEY=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3
                 -P ${CMAKE_SOURCE_DIR}/cmake/update_key.cmake)
set_tests_properties(updates.release_key_valid PROPERTIES LABELS unit FAIL_REGULAR_EXPRESSION "CORVANE_UPDATE_PUBKEY")
set(_n 0)
foreach(key "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO"
            "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3="
            "RWUf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"
            "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GF-3"
            "untrusted comment: minisign public key")
  math(EXPR _n "${_n} + 1")
  add_test(NAME updates.release_key_malformed_${_n}
           COMMAND ${CMAKE_COMMAND} -DCORVANE_UPDATE_PUBKEY=${key} -P ${CMAKE_SOURCE_DIR}/cmake/update_key.cmake)
  set_tests_properties(updates.release_key_malformed_${_n} PROPERTIES LABELS unit
                       PASS_REGULAR_EXPRESSION "is not a minisign Ed25519 public key")
endforeach()
