# Writes the program's link graph as CMake holds it once the top directory
# is configured, for tests/arch_check.py to hold against
# docs/architecture.md.  Only the targets built from src/ are written, one
# fact a line:
#   platform POSIX|Windows
#   target <name> <folder under src/, "." for src/ itself>
#   source <name> <path under src/>
#   link <from> <to> PUBLIC|PRIVATE|INTERFACE
# A link's visibility is read back from the two lists target_link_libraries
# fills: LINK_LIBRARIES (what the target links: PUBLIC and PRIVATE) and
# INTERFACE_LINK_LIBRARIES (what its users get: PUBLIC and INTERFACE, with
# a static library's PRIVATE links there as $<LINK_ONLY:...> for the
# linker alone).

# The folder under src/ that `dir` is, or "" when it is not in src/.
function(dv_src_folder dir out)
  cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src OUTPUT_VARIABLE rel)
  if(rel MATCHES "^\\.\\." OR IS_ABSOLUTE "${rel}")
    set(rel "")
  elseif(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# Appends the facts of target `t` to the variable `out`, when it is built
# from src/ (its sources, or an interface library's include folder).
function(dv_target_facts t out)
  get_target_property(dir ${t} SOURCE_DIR)
  get_target_property(sources ${t} SOURCES)
  get_target_property(includes ${t} INTERFACE_INCLUDE_DIRECTORIES)
  set(folder "")
  set(facts "")
  foreach(s IN LISTS sources)
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir})
    cmake_path(GET s PARENT_PATH parent)
    dv_src_folder(${parent} f)
    if(NOT f STREQUAL "")
      set(folder ${f})
      cmake_path(RELATIVE_PATH s BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/src)
      string(APPEND facts "source ${t} ${s}\n")
    endif()
  endforeach()
  if(folder STREQUAL "" AND includes)
    list(GET includes 0 first)
    dv_src_folder(${first} folder)
  endif()
  if(folder STREQUAL "")
    return()
  endif()
  get_target_property(type ${t} TYPE)
  set(linked "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(linked ${t} LINK_LIBRARIES)
  endif()
  get_target_property(exposed ${t} INTERFACE_LINK_LIBRARIES)
  foreach(l IN LISTS linked)
    if(TARGET ${l})
      if(l IN_LIST exposed)
        string(APPEND facts "link ${t} ${l} PUBLIC\n")
      else()
        string(APPEND facts "link ${t} ${l} PRIVATE\n")
      endif()
    endif()
  endforeach()
  foreach(l IN LISTS exposed)
    if(TARGET ${l} AND NOT l IN_LIST linked)
      string(APPEND facts "link ${t} ${l} INTERFACE\n")
    endif()
  endforeach()
  set(${out} "${${out}}target ${t} ${folder}\n${facts}" PARENT_SCOPE)
endfunction()

function(dv_write_link_graph file)
  if(WIN32)
    set(text "platform Windows\n")
  else()
    set(text "platform POSIX\n")
  endif()
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    dv_target_facts(${t} text)
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# Run when the top directory is done, so that a link added after the tests'
# directory is in the graph too.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
               CALL dv_write_link_graph ${PROJECT_BINARY_DIR}/link_graph.txt)
