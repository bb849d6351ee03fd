# Checks the build settings that go into build_config.h. Included by the
# main CMakeLists.txt; also runs on its own with cmake -D... -P, which the
# tests use to try values.

string(LENGTH "${QUARNEL_SERVICE_MARKER}" _marker_len)
if(NOT _marker_len EQUAL 14)
  message(FATAL_ERROR "QUARNEL_SERVICE_MARKER must be 14 characters")
endif()

# The profile key is an AES-128 key written as text: exactly 32 hex digits.
string(LENGTH "${QUARNEL_LOGIN_KEY}" _login_key_len)
if(NOT _login_key_len EQUAL 32 OR NOT QUARNEL_LOGIN_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "QUARNEL_LOGIN_KEY must be 32 hex digits")
endif()
