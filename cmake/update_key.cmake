# The release key decides whether this build can ever update: say so at configure
# time instead of shipping a build that silently never stages an update.
# A minisign public key line is the base64 of "Ed", an 8-byte key id and a 32-byte
# key: 56 characters, the first three "RW" and one of Q to T.
include_guard(GLOBAL)
string(LENGTH "${CORVANE_UPDATE_PUBKEY}" _corvane_key_length)
if(_corvane_key_length EQUAL 0)
  message(WARNING "CORVANE_UPDATE_PUBKEY is empty: this build will never download or stage "
                  "an update. Set it to the base64 line of the release's minisign public key "
                  "(README, 'Signed updates').")
elseif(NOT _corvane_key_length EQUAL 56
       OR NOT CORVANE_UPDATE_PUBKEY MATCHES "^RW[QRST][A-Za-z0-9+/]+$")
  message(FATAL_ERROR "CORVANE_UPDATE_PUBKEY is not a minisign Ed25519 public key: expected the "
                      "56-character base64 line of a minisign.pub file (it begins with \"RW\"), "
                      "got \"${CORVANE_UPDATE_PUBKEY}\".")
endif()
unset(_corvane_key_length)
