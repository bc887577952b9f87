# Makes the Windows zip with cpack and checks what is in it: dvedit.exe,
# dvedit-README.txt and dvedit-LICENSE.txt at the top, in no folder, nothing
# else, so that unpacked into a game's folder it overwrites none of the
# game's files; the text files are plain text with CR LF line ends only;
# every message the README lists is one the program writes.
# Usage: cmake -DCPACK=<cpack> -DBUILD=<build dir> -DSOURCE=<source dir> -DZIP=<file>
#              -DPYTHON=<python3> -P check_zip.cmake
cmake_minimum_required(VERSION 3.25)
set(out ${BUILD}/zip-test)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G ZIP -B ${out} WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc
                OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0 OR NOT EXISTS ${out}/${ZIP})
  message(FATAL_ERROR "cpack made no ${ZIP}:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${out}/${ZIP} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${ZIP}")
endif()
string(REPLACE "\n" ";" members "${listing}")
list(FILTER members EXCLUDE REGEX "^$")
list(SORT members)
# Folders are members too: none may be there.
set(want dvedit-LICENSE.txt dvedit-README.txt dvedit.exe)
if(NOT members STREQUAL want)
  message(FATAL_ERROR "${ZIP} holds [${members}], not [${want}] at its top")
endif()
file(MAKE_DIRECTORY ${out}/x)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${out}/${ZIP} WORKING_DIRECTORY ${out}/x)

# Text with CR LF only: every LF after a CR, no CR alone, ending in CR LF.
function(check_crlf f)
  file(READ ${out}/x/${f} hex HEX)
  string(LENGTH "${hex}" n)
  if(n EQUAL 0)
    message(FATAL_ERROR "${f} in the zip is empty")
  endif()
  string(REGEX REPLACE "(..)" "\\1;" bytes "${hex}")
  set(prev "")
  foreach(b IN LISTS bytes)
    if(b STREQUAL "0a" AND NOT prev STREQUAL "0d")
      message(FATAL_ERROR "${f} in the zip has a line end without CR")
    endif()
    if(prev STREQUAL "0d" AND NOT b STREQUAL "0a")
      message(FATAL_ERROR "${f} in the zip has a CR without LF")
    endif()
    set(prev ${b})
  endforeach()
  if(NOT hex MATCHES "0d0a$")
    message(FATAL_ERROR "${f} in the zip does not end with CR LF")
  endif()
endfunction()
check_crlf(dvedit-README.txt)
check_crlf(dvedit-LICENSE.txt)

# The files are the project's own, not empty stand-ins: the same text,
# line ends apart.
file(READ ${out}/x/dvedit-LICENSE.txt got)
file(READ ${SOURCE}/LICENSE want)
string(REPLACE "\r\n" "\n" got "${got}")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "dvedit-LICENSE.txt in the zip differs from the project's LICENSE")
endif()
file(READ ${out}/x/dvedit-README.txt readme)
foreach(needle "game's folder" "rules.ini" "Save" "Esc" "dvedit-LICENSE.txt")
  string(FIND "${readme}" "${needle}" at)
  if(at LESS 0)
    message(FATAL_ERROR "dvedit-README.txt in the zip does not say \"${needle}\"")
  endif()
endforeach()
if(readme MATCHES "@[A-Z_]+@|cmake|~/.local")
  message(FATAL_ERROR "dvedit-README.txt in the zip is not the players' one")
endif()
# The messages it explains, each as the program writes it.
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_messages.py ${out}/x/dvedit-README.txt
                        ${SOURCE}/src
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dvedit-README.txt lists messages dvedit does not write:\n${log}")
endif()
message(STATUS "${log}")
file(READ ${out}/x/dvedit.exe head LIMIT 2 HEX)
if(NOT head STREQUAL "4d5a")  # "MZ"
  message(FATAL_ERROR "dvedit.exe in the zip is not a Windows program")
endif()
file(SIZE ${out}/${ZIP} zip_size)
file(SIZE ${out}/x/dvedit.exe exe_size)
message(STATUS "${ZIP}: ${members}; ${zip_size} bytes, dvedit.exe ${exe_size} bytes")
