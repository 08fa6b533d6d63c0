# vuvuvera3_cuda_sources(<files>...): compiles CUDA sources for the backend that vuvuvera3_CUDA
# names: with nvcc for the cuda backend (ON); for the host backend (OFF), as C++ against hostgpu,
# each file first prepared by hostcu, which writes a C++ file of it (kernel<<<...>>>(...) and
# extern __shared__ arrays rewritten, the runtime header included first) whose #line directives
# name the original file. Shared by the library's own build and the installed package.
function(vuvuvera3_cuda_sources)
  if(vuvuvera3_CUDA)
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CUDA)
    return()
  endif()
  if(TARGET vuvuvera3::hostcu)
    set(tool vuvuvera3::hostcu)
  else()
    set(tool vuvuvera3_hostcu)
  endif()
  foreach(source IN LISTS ARGN)
    get_filename_component(input "${source}" ABSOLUTE)
    get_filename_component(directory "${input}" DIRECTORY)
    get_filename_component(name "${input}" NAME)
    string(MD5 key "${input}")
    string(SUBSTRING "${key}" 0 8 key)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/vuvuvera3_host/${name}.${key}.cpp")
    # Ninja makes an output's directory, the Makefile generators do not.
    add_custom_command(OUTPUT "${output}"
                       COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/vuvuvera3_host"
                       COMMAND ${tool} "${input}" "${output}"
                       DEPENDS "${input}" ${tool}
                       COMMENT "Preparing ${name} for vuvuvera3's host backend"
                       VERBATIM)
    # Its quoted includes are found beside the original file, as they would be there.
    set_source_files_properties("${output}" PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-iquote;${directory}")
    set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY TRUE VUVUVERA3_HOST_SOURCE "${output}")
  endforeach()
  get_property(deferred DIRECTORY PROPERTY _vuvuvera3_host_sources_deferred)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY _vuvuvera3_host_sources_deferred TRUE)
    cmake_language(DEFER CALL _vuvuvera3_add_host_sources)
  endif()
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
      get_source_file_property(prepared "${source}" VUVUVERA3_HOST_SOURCE)
      if(prepared)
        target_sources(${target} PRIVATE "${prepared}")
      endif()
    endforeach()
  endforeach()
endfunction()
