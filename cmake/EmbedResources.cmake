# plivora_embed_resources(<target> NAMESPACE <ns> HEADER <name.h> FILES <files...>)
# Generates, in the build tree, a header declaring one std::string_view per file
# (desktop_bar.js -> desktop_bar_js) and a source holding the bytes.
function(plivora_embed_resources target)
  cmake_parse_arguments(ARG "" "NAMESPACE;HEADER" "FILES" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/generated)
  set(header ${out_dir}/${ARG_HEADER})
  set(source ${out_dir}/${target}.cpp)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND}
      -DNAMESPACE=${ARG_NAMESPACE} -DHEADER=${header} -DSOURCE=${source}
      "-DFILES=${ARG_FILES}"
      -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${ARG_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding page texts"
    VERBATIM)
  add_library(${target} STATIC ${source} ${header})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
