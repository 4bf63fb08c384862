# The legal documents the app shows ("terms-of-service.md", "privacy-policy.md",
# "ai-disclaimer.md"), taken from a folder at build time. The project writes no
# legal text of its own: a document the folder lacks keeps the reader's
# fallback sentence, and an empty folder name adds nothing.
function(kelvor_legal_documents target folder)
  if(folder STREQUAL "")
    return()
  endif()
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "legal documents: ${folder} is not a folder")
  endif()
  set(documents "")
  foreach(name IN ITEMS terms-of-service privacy-policy ai-disclaimer)
    if(EXISTS "${folder}/${name}.md")
      list(APPEND documents "${folder}/${name}.md")
    endif()
  endforeach()
  if(NOT documents)
    message(WARNING "legal documents: none of terms-of-service.md, privacy-policy.md, ai-disclaimer.md in ${folder}")
    return()
  endif()
  qt_add_resources(${target} "${target}_legal" PREFIX "/legal" BASE "${folder}" FILES ${documents})
endfunction()
