# Shared compiler settings and helpers for every target of the project.

set(DZ_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(DZ_WERROR)
  list(APPEND DZ_WARNINGS -Werror)
endif()

if(DZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

if(DZ_BUILD_FUZZ)
  # Libraries are instrumented for coverage; only the fuzz executables link libFuzzer's main.
  # Undefined behaviour stops the target like a crash instead of being logged and passed over.
  # Optimised at -O1 (assertions stay on): unoptimised, the instrumented code runs several times
  # slower and the targets try that many fewer inputs.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# dz_add_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library of one src/ folder; its headers are included as "<folder>/<file>.h" from src/.
function(dz_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${DZ_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# The program's code page while the tests run, whatever the machine's locale: the tests' texts are
# Windows-1252 bytes unless a test chooses another code page itself.
set(DZ_TEST_CODEPAGE "1252" CACHE STRING "DIREZAVUZEDIDOZ_CODEPAGE for the tests")

# dz_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest executable; every TEST becomes a ctest test, found when ctest runs.
function(dz_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${DZ_WARNINGS})
  target_compile_definitions(${name} PRIVATE DZ_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       ENVIRONMENT_MODIFICATION "DIREZAVUZEDIDOZ_CODEPAGE=set:${DZ_TEST_CODEPAGE}")
endfunction()

# dz_add_fuzzer(<name> SOURCES ... LIBS ...)
function(dz_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# dz_glob_sources(<var> <dir>): the .cc files of one folder (not its subfolders), re-globbed at build time.
function(dz_glob_sources var dir)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc)
  set(${var} ${found} PARENT_SCOPE)
endfunction()
