# Run by cpack once the release is staged: marks it as an unpacked release by listing its own
# files in share/ventrix/release-files, so the move offer recognises it and a move touches
# nothing else. `cmake --install` never writes the mark.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/ventrix")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the staged release holds ${count} copies of bin/ventrix")
endif()
get_filename_component(bin "${programs}" DIRECTORY)
get_filename_component(root "${bin}" DIRECTORY)
set(mark share/ventrix/release-files)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(REMOVE_ITEM files ${mark})
list(SORT files)
list(JOIN files "\n" listing)
file(WRITE "${root}/${mark}" "${listing}\n")
