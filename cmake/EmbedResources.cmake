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

# plivora_splice_text(<output> TEMPLATE <file> MARKER <text> PART <file>)
# Generates <output> at build time: the template's text with its one marker
# replaced by the part's text (a script's shared core inside its wrapper).
function(plivora_splice_text output)
  cmake_parse_arguments(ARG "" "TEMPLATE;MARKER;PART" "" ${ARGN})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
      -DTEMPLATE=${ARG_TEMPLATE} -DMARKER=${ARG_MARKER} -DPART=${ARG_PART} -DOUTPUT=${output}
      -P ${CMAKE_SOURCE_DIR}/cmake/splice.cmake
    DEPENDS ${ARG_TEMPLATE} ${ARG_PART} ${CMAKE_SOURCE_DIR}/cmake/splice.cmake
    COMMENT "Assembling ${output}"
    VERBATIM)
endfunction()

# plivora_join_parts(<output> DIR <folder>)
# Generates <output> at build time: the folder's parts, NN_<subject>.js, joined in the
# order of their numbers. Their names are the one record of that order; the page tests'
# loader (tests/page/support/browser.mjs) reads the folder the same way when no build
# hands it the joined file. A part added or removed reconfigures, an edit rebuilds.
function(plivora_join_parts output)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  file(GLOB parts CONFIGURE_DEPENDS ${ARG_DIR}/[0-9][0-9]_*.js)
  list(SORT parts)
  if(NOT parts)
    message(FATAL_ERROR "${ARG_DIR} holds no parts (NN_<subject>.js)")
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DPARTS=${parts}" -DOUTPUT=${output}
      -P ${CMAKE_SOURCE_DIR}/cmake/join.cmake
    DEPENDS ${parts} ${CMAKE_SOURCE_DIR}/cmake/join.cmake
    COMMENT "Joining ${output}"
    VERBATIM)
endfunction()

# plivora_bridge_page_script(<output> <engine>)
# The page's half of the bridge for one engine (webkitgtk, webview2): the
# shared core inside that engine's transport.
function(plivora_bridge_page_script output engine)
  if(engine STREQUAL "webkitgtk")
    set(template ${CMAKE_SOURCE_DIR}/resources/hosts/webkitgtk/bridge_page.js)
  else()
    set(template ${CMAKE_SOURCE_DIR}/resources/hosts/webview2/bridge.js)
  endif()
  plivora_splice_text(${output} TEMPLATE ${template} MARKER @BRIDGE_CORE@
    PART ${CMAKE_SOURCE_DIR}/resources/hosts/bridge_core.js)
endfunction()
