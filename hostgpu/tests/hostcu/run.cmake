# Runs hostcu on cases.cu and checks what it wrote: the launches, extern __shared__ arrays and
# static __shared__ variables in functions rewritten, "#pragma unroll" lines emptied, comments,
# strings, the other preprocessor lines and
# what it cannot read untouched, the line count kept; then that a launch without >>> fails with
# the file and line.
execute_process(COMMAND "${TOOL}" "${DIR}/cases.cu" "${OUT}/cases.cpp" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hostcu failed on cases.cu")
endif()
file(READ "${OUT}/cases.cpp" text)
set(expected
    "#include <cuda_runtime.h>\n#line 1 \"${DIR}/cases.cu\"\n"
    "#define LAUNCH_TEXT \"k<<<1, 1>>>(x)\""
    "/* a block comment with k<<<1, 1>>>(x) */"
    "R\"delim(k<<<1, 1>>>(x))delim\""
    "::hostgpu::dynamic_shared<float> staged;"
    "unsigned char* const bytes = static_cast<unsigned char*>(::hostgpu::dynamic_shared_memory());"
    "__shared__ int at_namespace_scope;"
    "__shared__ T vv_hostcu_shared_tile[N][N + 1]; static thread_local auto& tile = ::hostgpu::static_shared(vv_hostcu_shared_tile, __alignof__(vv_hostcu_shared_tile), \"tile\");"
    "__shared__ __align__(16) float vv_hostcu_shared_a[3],\n      *vv_hostcu_shared_b; static thread_local auto& a = ::hostgpu::static_shared(vv_hostcu_shared_a, __alignof__(vv_hostcu_shared_a), \"a\"); static thread_local auto& b = ::hostgpu::static_shared(vv_hostcu_shared_b, __alignof__(vv_hostcu_shared_b), \"b\");"
    "volatile __shared__ int vv_hostcu_shared_flag; static thread_local auto& flag"
    "  __shared__ void (*handler)(int);"
    "::hostgpu::launch_call(\"k<float, 4>\", [&](const auto&... vv_hostcu_arguments) { k<float, 4>(vv_hostcu_arguments...); }, dim3(2, 1),\n                dim3(32), 16)(p);"
    "::hostgpu::launch_call(\"ns::kernel\", [&](const auto&... vv_hostcu_arguments) { ns::kernel(vv_hostcu_arguments...); }, 1, 1, 0, nullptr)(p);")
foreach(piece IN LISTS expected)
  string(FIND "${text}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "hostcu's output lacks:\n${piece}\n--- output:\n${text}")
  endif()
endforeach()
# nvcc's "#pragma unroll" lines are gone (GCC warns of them), any other pragma stays.
if(text MATCHES "pragma +unroll[ \n]" OR NOT text MATCHES "#pragma unrolled_by_nobody")
  message(FATAL_ERROR "hostcu kept a #pragma unroll, or dropped another pragma:\n${text}")
endif()
# Every line stays where it was: the output has the input's lines plus the two it starts with
# (counted as newlines: file(STRINGS) would skip the emptied ones).
file(READ "${DIR}/cases.cu" input_text)
string(REGEX MATCHALL "\n" input_newlines "${input_text}")
string(REGEX MATCHALL "\n" output_newlines "${text}")
list(LENGTH input_newlines n_in)
list(LENGTH output_newlines n_out)
math(EXPR want "${n_in} + 2")
if(NOT n_out EQUAL want)
  message(FATAL_ERROR "hostcu wrote ${n_out} lines for ${n_in}: the #line numbering is off")
endif()
file(WRITE "${OUT}/broken.cu" "void f() {\n  k<<<1, 1>>(x);\n}\n")
execute_process(COMMAND "${TOOL}" "${OUT}/broken.cu" "${OUT}/broken.cpp" RESULT_VARIABLE status ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "broken.cu:2: error: a launch of k whose <<< has no >>>")
  message(FATAL_ERROR "a launch without >>> was not refused with its line: ${status} ${err}")
endif()
