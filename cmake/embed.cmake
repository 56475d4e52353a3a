# Turns asset files into a static library of byte arrays, so the program needs no files beside
# itself. Each file becomes one entry of a table looked up by its name below assets/.
function(tv_embed_assets target)
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  set(out_cpp ${out_dir}/assets_data.cpp)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} -DROOT=${CMAKE_SOURCE_DIR}/assets
            "-DFILES=${ARGN}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding assets"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()
