# talvo_embed_files(<out.cpp> <symbol> <base dir> <file>...): generates a .cpp
# defining `const std::vector<talvo::embedded::File>& talvo::embedded::<symbol>()`
# with one {path relative to base dir, bytes} entry per file.
function(talvo_embed_files OUT_CPP SYMBOL BASE_DIR)
  set(files ${ARGN})
  string(REPLACE ";" "\\;" files_arg "${files}")
  add_custom_command(
    OUTPUT ${OUT_CPP}
    COMMAND ${CMAKE_COMMAND} -DOUT=${OUT_CPP} -DSYMBOL=${SYMBOL} -DBASE=${BASE_DIR}
            -DFILES=${files_arg} -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${SYMBOL}"
    VERBATIM)
  # The bytes come in through .incbin, so the generated text does not change
  # when a file does: make the object depend on the files themselves.
  set_source_files_properties(${OUT_CPP} DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
