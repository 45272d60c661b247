# orv_add_resources(<target> <description-file>)
#
# Compiles the files listed in the description (see tools/orvrcc/orvrcc.cpp)
# into a generated source added to <target>; the resources register when the
# target's library or program loads, also from a static library (its users'
# link keeps the resources). The resource name is the description's
# base name, and must be unique within a target (within a program, for the
# resources of static libraries). The target links Parlon::Core,
# which registers them. Available in Parlon's own build and, once installed,
# through find_package(Parlon).
function(orv_add_resources target description)
  # The compiler of this build, or the installed one (an imported target).
  get_target_property(_orvrcc Parlon::orvrcc ALIASED_TARGET)
  if(NOT _orvrcc)
    set(_orvrcc Parlon::orvrcc)
  endif()
  get_filename_component(_description "${description}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(_description_dir "${_description}" DIRECTORY)
  get_filename_component(_name "${_description}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${_name}" _name)

  # The listed files are dependencies; `file <alias> <path>`, path relative to the description.
  file(STRINGS "${_description}" _lines)
  set(_inputs)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*file[ \t]+[^ \t]+[ \t]+(.*[^ \t\r])[ \t\r]*$")
      get_filename_component(_input "${CMAKE_MATCH_1}" ABSOLUTE BASE_DIR "${_description_dir}")
      list(APPEND _inputs "${_input}")
    endif()
  endforeach()
  # A changed description may list other files: configure again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_description}")

  set(_output "${CMAKE_CURRENT_BINARY_DIR}/orvrcc_${target}_${_name}.cpp")
  add_custom_command(
    OUTPUT "${_output}"
    COMMAND ${_orvrcc} --name "${_name}" -o "${_output}" "${_description}"
    DEPENDS ${_orvrcc} "${_description}" ${_inputs}
    COMMENT "Compiling resources ${_name} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_output}")
  # From a static library the linker takes only the objects something refers
  # to, and nothing refers to resources, which register themselves at load:
  # the library's users refer to the generated source's anchor symbol.
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} INTERFACE "LINKER:--undefined=orv_resources_anchor_${_name}")
  endif()
endfunction()
