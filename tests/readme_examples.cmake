# Every C and C++ example of README.md, built: the first C example and the
# first C++ one as programs that are run and checked, every other one
# compiled and linked as the body of a function (a C example's leading
# static functions at file scope) that is handed the names the README takes
# as given. A fence of another language than c, cpp or sh, or none, stops
# the configuration, so no example is left out by its spelling.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
set(readme_c "")
set(readme_cpp "")
set(readme_c_count 0)
set(readme_cpp_count 0)
set(rest "${readme}")
while(TRUE)
  string(FIND "${rest}" "```" start)
  if(start EQUAL -1)
    break()
  endif()
  math(EXPR start "${start} + 3")
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "\n" eol)
  string(SUBSTRING "${rest}" 0 ${eol} language)
  string(STRIP "${language}" language)
  math(EXPR eol "${eol} + 1")
  string(SUBSTRING "${rest}" ${eol} -1 rest)
  string(FIND "${rest}" "```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README.md: a ```${language} block is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} body)
  math(EXPR end "${end} + 3")
  string(SUBSTRING "${rest}" ${end} -1 rest)
  if(language STREQUAL "c" OR language STREQUAL "cpp")
    math(EXPR readme_${language}_count "${readme_${language}_count} + 1")
    if(readme_${language}_count EQUAL 1)
      set(readme_${language}_program "${body}")
      continue()
    endif()
  endif()
  if(language STREQUAL "c")
    set(file_scope "")
    while(body MATCHES "^static ")
      string(FIND "${body}" "\n}\n" close)
      if(close EQUAL -1)
        message(FATAL_ERROR "README.md: C example ${readme_c_count}: a static function without its end")
      endif()
      math(EXPR close "${close} + 3")
      string(SUBSTRING "${body}" 0 ${close} definition)
      string(APPEND file_scope "${definition}")
      string(SUBSTRING "${body}" ${close} -1 body)
    endwhile()
    set(signature "void readme_c_${readme_c_count}(const char *text, FILE *file, ZV_value *config, ZV_item *item, ZV_parseError error)")
    string(APPEND readme_c "\n/* README.md, C example ${readme_c_count} */\n${file_scope}${signature};\n"
      "${signature} {\n(void)text; (void)file; (void)config; (void)item; (void)error;\n{\n${body}}\n}\n")
  elseif(language STREQUAL "cpp")
    string(APPEND readme_cpp "\n// README.md, C++ example ${readme_cpp_count}\n"
      "void readme_cpp_${readme_cpp_count}(std::istream &in, const zv::Value &defaults) {\n"
      "(void)in; (void)defaults;\n{\n${body}}\n}\n")
  elseif(NOT language STREQUAL "sh" AND NOT language STREQUAL "")
    message(FATAL_ERROR "README.md: a ```${language} block, neither C, C++ nor shell")
  endif()
endwhile()
if(readme_c_count LESS 2 OR readme_cpp_count LESS 2)
  message(FATAL_ERROR "README.md: ${readme_c_count} C and ${readme_cpp_count} C++ examples found")
endif()

# The first C example, built and run as it stands.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_example.c "${readme_c_program}")
add_executable(zv_readme_example ${CMAKE_CURRENT_BINARY_DIR}/readme_example.c)
target_link_libraries(zv_readme_example PRIVATE zelqavalue)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_example.expected
  "<array><item key='who' instance='0'><string encoding=\"en_EN:utf-8\">Ada &amp; co</string></item></array>")
add_test(NAME readme_example
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:zv_readme_example>
    -DEXPECTED=${CMAKE_CURRENT_BINARY_DIR}/readme_example.expected
    -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_output.cmake)

# The first C++ example, as a program: quiet, 12.1 read back, equal trees,
# the one change it made; as C++17 and as C++20.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_example.cpp
  "#include <string>\n#include <vector>\n#include \"zelqavalue.hpp\"\nint main() {\n"
  "${readme_cpp_program}"
  "return total == 12.1 && same && changes.size() == 1 && changes[0].path == \"who\" &&\n"
  "    changes[0].after->text() == \"Grace\" ? 0 : 1;\n}\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/empty.expected "")
foreach(standard 17 20)
  add_executable(zv_readme_example_cxx${standard} ${CMAKE_CURRENT_BINARY_DIR}/readme_example.cpp)
  set_target_properties(zv_readme_example_cxx${standard} PROPERTIES CXX_STANDARD ${standard})
  target_link_libraries(zv_readme_example_cxx${standard} PRIVATE zelqavalue)
  add_test(NAME readme_example_cxx${standard}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:zv_readme_example_cxx${standard}>
      -DEXPECTED=${CMAKE_CURRENT_BINARY_DIR}/empty.expected
      -P ${CMAKE_CURRENT_SOURCE_DIR}/expect_output.cmake)
endforeach()

# The other examples: compiled and linked, without warnings (but for the
# variables an example sets to show a result); C++ as C++17 and C++20.
set(readme_warnings -Wall -Wextra -Wno-unused-variable -Wno-unused-but-set-variable
  $<$<BOOL:${ZV_WERROR}>:-Werror>)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_fragments.c
  "#include <errno.h>\n#include <stdio.h>\n#include <stdlib.h>\n#include \"zelqavalue.h\"\n"
  "${readme_c}\nint main(void) {\n    return 0;\n}\n")
add_executable(zv_readme_fragments_c ${CMAKE_CURRENT_BINARY_DIR}/readme_fragments.c)
target_compile_options(zv_readme_fragments_c PRIVATE ${readme_warnings})
target_link_libraries(zv_readme_fragments_c PRIVATE zelqavalue)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_fragments.cpp
  "#include <cstddef>\n#include <iostream>\n#include <string>\n#include <vector>\n"
  "#include \"zelqavalue.hpp\"\n${readme_cpp}\nint main() {}\n")
foreach(standard 17 20)
  add_executable(zv_readme_fragments_cxx${standard} ${CMAKE_CURRENT_BINARY_DIR}/readme_fragments.cpp)
  set_target_properties(zv_readme_fragments_cxx${standard} PROPERTIES CXX_STANDARD ${standard})
  target_compile_options(zv_readme_fragments_cxx${standard} PRIVATE ${readme_warnings})
  target_link_libraries(zv_readme_fragments_cxx${standard} PRIVATE zelqavalue)
endforeach()
