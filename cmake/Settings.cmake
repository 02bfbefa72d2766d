# Build settings compiled into one generated header (pelko/build_config.hpp).
# Shipping builds use https origins; demo and end-to-end builds may point at a loopback server.
set(PELKO_PRODUCTION_ORIGIN "https://cdn.pelko.game" CACHE STRING "Production content-delivery origin")
set(PELKO_EXPERIMENTAL_ORIGIN "https://experimental-cdn.pelko.game" CACHE STRING "Experimental content-delivery origin")
set(PELKO_ALLOW_INSECURE_ORIGINS OFF CACHE BOOL "Allow http:// loopback origins (demo and end-to-end builds only)")

foreach(origin IN ITEMS PELKO_PRODUCTION_ORIGIN PELKO_EXPERIMENTAL_ORIGIN)
  set(value "${${origin}}")
  if(value MATCHES "/$")
    message(FATAL_ERROR "${origin} must not end with '/': ${value}")
  endif()
  if(NOT value MATCHES "^https://[^/]+$")
    if(NOT (PELKO_ALLOW_INSECURE_ORIGINS AND value MATCHES "^http://(127\\.0\\.0\\.1|localhost)(:[0-9]+)?$"))
      message(FATAL_ERROR "${origin} must be an https origin without a path: ${value}")
    endif()
  endif()
endforeach()

# The Ed25519 key that launcher update feeds must be signed with: the raw 32-byte public key in Base64, as
# `pelko-sign keygen` prints it. The default is a placeholder, not a key: a build left with it accepts no
# launcher update at all. The release pipeline passes the real key (-DPELKO_UPDATE_PUBLIC_KEY=...).
set(PELKO_UPDATE_PUBLIC_KEY "unset" CACHE STRING "Public key of launcher update feeds (Base64 Ed25519), or unset")
if(NOT PELKO_UPDATE_PUBLIC_KEY STREQUAL "unset" AND NOT PELKO_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "PELKO_UPDATE_PUBLIC_KEY must be a Base64 Ed25519 public key or 'unset': ${PELKO_UPDATE_PUBLIC_KEY}")
endif()
string(LENGTH "${PELKO_UPDATE_PUBLIC_KEY}" key_length)
if(NOT PELKO_UPDATE_PUBLIC_KEY STREQUAL "unset" AND NOT key_length EQUAL 44)
  message(FATAL_ERROR "PELKO_UPDATE_PUBLIC_KEY must be 44 Base64 characters (32 bytes)")
endif()
if(PELKO_UPDATE_PUBLIC_KEY STREQUAL "unset")
  message(STATUS "PELKO_UPDATE_PUBLIC_KEY is unset: this build accepts no launcher update")
endif()
# The native error-reporting address (https://KEY@HOST[/PATH]/PROJECT); empty switches native reporting off.
set(PELKO_NATIVE_REPORTING_ADDRESS "https://native@errors.pelko.game/1" CACHE STRING "Native error-reporting address")
if(NOT PELKO_NATIVE_REPORTING_ADDRESS STREQUAL "" AND NOT PELKO_NATIVE_REPORTING_ADDRESS MATCHES "^https://[^/@]+@[^/@]+(/.*)?/[^/]+$")
  message(FATAL_ERROR "PELKO_NATIVE_REPORTING_ADDRESS must be an https address or empty: ${PELKO_NATIVE_REPORTING_ADDRESS}")
endif()

# The page's own error-reporting address; its origin is the only remote one the page may connect to.
set(PELKO_PAGE_REPORTING_ADDRESS "https://page@errors.pelko.game/2" CACHE STRING "Page error-reporting address")
if(NOT PELKO_PAGE_REPORTING_ADDRESS MATCHES "^https://([^/@]+@)?([^/@]+)(/.*)?$")
  message(FATAL_ERROR "PELKO_PAGE_REPORTING_ADDRESS must be an https address: ${PELKO_PAGE_REPORTING_ADDRESS}")
endif()
set(PELKO_PAGE_REPORTING_ORIGIN "https://${CMAKE_MATCH_2}")

# The community invite link that the page's hints offer: the path /discord on the maker's web site. The
# window may open it (and the two launcher installers under the production origin's /launcher/ path).
set(PELKO_COMMUNITY_URL "https://pelko.game/discord" CACHE STRING "Community invite link (https://HOST/discord)")
if(NOT PELKO_COMMUNITY_URL MATCHES "^https://[A-Za-z0-9.-]+/discord$")
  message(FATAL_ERROR "PELKO_COMMUNITY_URL must be https://HOST/discord: ${PELKO_COMMUNITY_URL}")
endif()

if(PELKO_ALLOW_INSECURE_ORIGINS)
  set(PELKO_ALLOW_INSECURE_ORIGINS_CXX true)
else()
  set(PELKO_ALLOW_INSECURE_ORIGINS_CXX false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
  ${CMAKE_BINARY_DIR}/generated/pelko/build_config.hpp @ONLY)
