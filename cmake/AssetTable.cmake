# pelko_asset_table(<target> SYMBOL <c++ name> ROOT <folder> SCRIPTS <count> FILES </path>...)
# Generates a static library that defines `extern const pelko::shell::AssetTable <c++ name>` from the listed
# files of <folder>. The build fails when a file is missing or the number of scripts is not <count>.
function(pelko_asset_table target)
  cmake_parse_arguments(ARG "" "SYMBOL;ROOT;SCRIPTS" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(inputs)
  foreach(file IN LISTS ARG_FILES)
    list(APPEND inputs ${ARG_ROOT}${file})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND pelko_asset_gen --root ${ARG_ROOT} --out ${out} --symbol ${ARG_SYMBOL} --scripts ${ARG_SCRIPTS}
            ${ARG_FILES}
    DEPENDS pelko_asset_gen ${inputs}
    COMMENT "Generating asset table ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC pelko_shell)
endfunction()
