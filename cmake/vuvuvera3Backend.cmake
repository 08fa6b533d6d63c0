# vuvuvera3_cuda_sources(<files>...): compiles CUDA sources for the backend that vuvuvera3_CUDA
# names: with nvcc for the cuda backend (ON), as C++ against hostgpu for the host backend (OFF).
# Shared by the library's own build and the installed package configuration.
function(vuvuvera3_cuda_sources)
  if(vuvuvera3_CUDA)
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CUDA)
  else()
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
  endif()
endfunction()
