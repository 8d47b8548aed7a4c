# The Windows zip: the two programs, the README, the editors' guide in
# Russian (guide-ru.txt) and the licence texts of the
# runtime libraries linked into them (mingw-w64's C runtime and winpthreads,
# GCC's libstdc++ and libgcc), as their licences ask of a binary copy.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/guide-ru.txt ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
set(DERIVERIZ_RUNTIME_LICENCES
  "/usr/share/doc/mingw-w64-x86-64-dev/copyright=mingw-w64-runtime.txt"
  "/usr/share/doc/gcc-mingw-w64-base/copyright=gcc-runtime.txt")
foreach(entry IN LISTS DERIVERIZ_RUNTIME_LICENCES)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 source)
  list(GET entry 1 name)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} is missing: the zip must carry its licence text")
  endif()
  install(FILES "${source}" DESTINATION licences RENAME "${name}")
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME deriveriz)
set(CPACK_PACKAGE_VENDOR Zuvuro)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
