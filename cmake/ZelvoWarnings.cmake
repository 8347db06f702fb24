# One INTERFACE target carries the warnings and Qt's string strictness for
# every target of the project.
add_library(zelvo_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(zelvo_warnings INTERFACE -Wall -Wextra -Wpedantic)
elseif(MSVC)
  target_compile_options(zelvo_warnings INTERFACE /W4 /utf-8 /permissive-)
endif()
# Every QString built from a literal says how it is encoded.
target_compile_definitions(zelvo_warnings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER QT_NO_FOREACH)
