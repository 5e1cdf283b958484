# Translations the Qt way: the .ts files in translations/ are compiled by
# lrelease at build time and embedded as resources, ":/i18n/<file>.qm".
# scripts/translations brings the .ts files up to date with the sources.
find_package(Qt5LinguistTools QUIET)
if(NOT Qt5LinguistTools_FOUND)
  message(FATAL_ERROR "lrelease (Qt5LinguistTools) not found: install qttools5-dev-tools and qttools5-dev "
                      "(scripts/setup does)")
endif()

# qp_translation_resource(<name> <out_var> <ts files>...): compiles the .ts
# files and returns in <out_var> a source file that registers the .qm files
# as resources when its object is loaded (a shared library or a program).
# <name> is a C identifier.
function(qp_translation_resource name out_var)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/i18n)
  set(entries "")
  set(qms "")
  foreach(ts ${ARGN})
    get_filename_component(ts ${ts} ABSOLUTE)
    get_filename_component(base ${ts} NAME_WE)
    set(qm ${dir}/${base}.qm)
    add_custom_command(OUTPUT ${qm}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND Qt5::lrelease -silent ${ts} -qm ${qm}
      DEPENDS ${ts}
      COMMENT "Compiling the translation ${base}"
      VERBATIM)
    list(APPEND qms ${qm})
    string(APPEND entries "    <file alias=\"${base}.qm\">${base}.qm</file>\n")
  endforeach()
  # Rewritten only when its content changes, so nothing rebuilds for nothing.
  set(qrc ${dir}/${name}.qrc)
  file(WRITE ${qrc}.tmp "<RCC>\n  <qresource prefix=\"/i18n\">\n${entries}  </qresource>\n</RCC>\n")
  configure_file(${qrc}.tmp ${qrc} COPYONLY)
  set(cpp ${dir}/qrc_${name}.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND Qt5::rcc --name ${name} -o ${cpp} ${qrc}
    DEPENDS ${qrc} ${qms}
    COMMENT "Embedding the translations ${name}"
    VERBATIM)
  set_source_files_properties(${cpp} PROPERTIES GENERATED ON SKIP_AUTOGEN ON)
  set(${out_var} ${cpp} PARENT_SCOPE)
endfunction()
