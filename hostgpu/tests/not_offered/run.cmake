# Compiles each case of this folder against hostgpu's headers. A case whose first line says
# "expect: <pattern>" must fail with exactly one error line, which matches the pattern; a case
# that expects "nothing" must compile.
file(GLOB cases "${DIR}/*.cpp")
foreach(case IN LISTS cases)
  get_filename_component(name "${case}" NAME_WE)
  file(STRINGS "${case}" first LIMIT_COUNT 1)
  string(REGEX REPLACE "^// expect: " "" pattern "${first}")
  execute_process(COMMAND "${CXX}" -std=c++17 -fsyntax-only -I${INCLUDE} -I${INCLUDE}/hostgpu/cuda "${case}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(pattern MATCHES "^nothing")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name}: does not compile:\n${out}")
    endif()
    continue()
  endif()
  string(REGEX MATCHALL "error:[^\n]*" errors "${out}")
  list(LENGTH errors n)
  if(status EQUAL 0 OR NOT n EQUAL 1 OR NOT errors MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: expected one error line matching \"${pattern}\", got ${n}:\n${out}")
  endif()
endforeach()
