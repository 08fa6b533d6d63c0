# vuvuvera3_cuda_sources(<files>...): compiles CUDA sources for the backend that vuvuvera3_CUDA
# names: with nvcc for the cuda backend (ON); for the host backend (OFF), as C++ against hostgpu,
# each file first prepared by hostcu for every target that lists it. hostcu parses the file with
# Clang as nvcc's host pass (without __CUDA_ARCH__) and device pass (with it) see it, given the
# target's include folders, definitions and C++ standard, the host compiler's own folders after
# Clang's, and the headers nvcc includes implicitly, and writes a C++ file of it and of each of
# the user's headers that needs it: kernel<<<...>>>(...) launches, extern __shared__ arrays and
# __shared__ variables in functions rewritten, __CUDA_ARCH__ defined in the bodies of device
# functions and kernels (and both views of __host__ __device__ functions that test it kept),
# device code's clock() the device's, nvcc's #pragma unroll dropped, under #line directives that
# name the original files. The prepared file is made again when the source or any header it
# reads changes. Shared by the library's own build and the installed package.
function(vuvuvera3_cuda_sources)
  if(vuvuvera3_CUDA)
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CUDA)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    get_filename_component(input "${source}" ABSOLUTE)
    set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY TRUE VUVUVERA3_HOST_SOURCE "${input}")
  endforeach()
  get_property(deferred DIRECTORY PROPERTY _vuvuvera3_host_sources_deferred)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY _vuvuvera3_host_sources_deferred TRUE)
    cmake_language(DEFER CALL _vuvuvera3_add_host_sources)
  endif()
endfunction()

# The command that prepares input for target into output.
function(_vuvuvera3_prepare target input output)
  if(TARGET vuvuvera3::hostcu)
    set(tool vuvuvera3::hostcu)
  else()
    set(tool vuvuvera3_hostcu)
  endif()
  get_filename_component(directory "${input}" DIRECTORY)
  get_filename_component(name "${input}" NAME)
  get_filename_component(output_directory "${output}" DIRECTORY)
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(standard "$<TARGET_PROPERTY:${target},CXX_STANDARD>")
  set(own)
  foreach(dir IN LISTS _vuvuvera3_own_headers)
    list(APPEND own --own-headers "${dir}")
  endforeach()
  # The host compiler's own folders after Clang's, for the headers only it has (omp.h).
  set(compiler_folders)
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    list(APPEND compiler_folders -idirafter "${dir}")
  endforeach()
  # Ninja makes an output's directory, the Makefile generators do not.
  add_custom_command(OUTPUT "${output}"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_directory}"
                     COMMAND ${tool} "${input}" "${output}" --depfile "${output}.d" ${own} --
                             "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
                             "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
                             "-std=c++$<IF:$<BOOL:${standard}>,${standard},17>" ${compiler_folders}
                     DEPENDS "${input}" ${tool}
                     DEPFILE "${output}.d"
                     COMMENT "Preparing ${name} for vuvuvera3's host backend"
                     COMMAND_EXPAND_LISTS VERBATIM)
  # Its quoted includes are found beside the original file, as they would be there. Under
  # UndefinedBehaviorSanitizer its accesses' alignment is left to guarded mode's checks, which end
  # the grid with cudaErrorMisalignedAddress as a GPU does, instead of ending the process.
  set(options "-iquote;${directory}")
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*(undefined|alignment)")
    list(APPEND options "-fno-sanitize=alignment")
  endif()
  set_source_files_properties("${output}" PROPERTIES GENERATED TRUE COMPILE_OPTIONS "${options}")
endfunction()

# At the end of a directory that marked sources: each target compiles the prepared file of every
# marked source it lists (the source itself stays in the target, for IDEs, but is not compiled).
function(_vuvuvera3_add_host_sources)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      continue()
    endif()
    foreach(source IN LISTS sources)
      get_source_file_property(input "${source}" VUVUVERA3_HOST_SOURCE)
      if(input)
        get_filename_component(name "${input}" NAME)
        string(MD5 key "${input}")
        string(SUBSTRING "${key}" 0 8 key)
        set(output "${CMAKE_CURRENT_BINARY_DIR}/vuvuvera3_host/${target}/${name}.${key}.cpp")
        _vuvuvera3_prepare(${target} "${input}" "${output}")
        target_sources(${target} PRIVATE "${output}")
      endif()
    endforeach()
  endforeach()
endfunction()
