# The version, set once in project(): every place that shows or registers it
# reads KevraVersion.h, generated here, or these variables.
#
# The module registers it packed as the hosts read it: version << 19 |
# subversion << 15 | fix level << 11 | stage << 9 | build.
set(KEVRA_VERSION_STAGE 3)  # 0 develop, 1 alpha, 2 beta, 3 release
set(KEVRA_VERSION_BUILD 0)
foreach(part MAJOR MINOR PATCH)
  if(NOT PROJECT_VERSION_${part} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "project(Kevra VERSION ...) needs three numbers: major.minor.fix")
  endif()
endforeach()
if(PROJECT_VERSION_MAJOR GREATER 8191 OR PROJECT_VERSION_MINOR GREATER 15 OR PROJECT_VERSION_PATCH GREATER 15)
  message(FATAL_ERROR "Kevra ${PROJECT_VERSION} does not fit the host's packed version "
                      "(major up to 8191, minor and fix level up to 15)")
endif()
math(EXPR KEVRA_VERSION_PACKED
     "(${PROJECT_VERSION_MAJOR} << 19) | (${PROJECT_VERSION_MINOR} << 15) | (${PROJECT_VERSION_PATCH} << 11) | (${KEVRA_VERSION_STAGE} << 9) | ${KEVRA_VERSION_BUILD}"
     OUTPUT_FORMAT HEXADECIMAL)

set(KEVRA_VERSION_DIR ${CMAKE_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KevraVersion.h.in ${KEVRA_VERSION_DIR}/KevraVersion.h @ONLY)
add_library(kevra_version INTERFACE)
target_include_directories(kevra_version INTERFACE ${KEVRA_VERSION_DIR})
