# Shared build settings and the two helpers every folder uses.

add_library(sk_options INTERFACE)
target_compile_options(sk_options INTERFACE
    -Wall -Wextra -Wpedantic -Wno-unused-parameter
    -ffp-contract=off -fno-fast-math)
if(SK_WERROR)
  target_compile_options(sk_options INTERFACE -Werror)
endif()
if(SK_ASAN)
  target_compile_options(sk_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(sk_options INTERFACE -fsanitize=address,undefined)
endif()
if(SK_TSAN)
  target_compile_options(sk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(sk_options INTERFACE -fsanitize=thread)
endif()
target_include_directories(sk_options INTERFACE ${PROJECT_SOURCE_DIR})

set(SK_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/../shared/testdata" CACHE PATH
    "Folder of shared sample photographs (tests skip when absent)")

# sk_library(<name> SOURCES ... [DEPS ...])
# One static library per source folder, including sources from the repository root.
function(sk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC sk_options ${ARG_DEPS})
endfunction()

# sk_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest executable per folder; tests are discovered when ctest runs.
function(sk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE sk_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
      SK_TESTDATA_DIR="${SK_TESTDATA_DIR}"
      SK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(props)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # Tests on the display share its focus, pointer and keyboard layout: one at a time.
  if("x11" IN_LIST ARG_LABELS)
    list(APPEND props RESOURCE_LOCK x11_display)
  endif()
  if(SK_ASAN)
    list(APPEND props ENVIRONMENT
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/sanitizers/lsan.supp")
  endif()
  if(SK_TSAN)
    list(APPEND props ENVIRONMENT
         "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/sanitizers/tsan.supp")
  endif()
  if(props)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
