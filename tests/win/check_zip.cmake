# Makes the Windows zip with cpack and checks what is in it: dvedit.exe,
# README.md, LICENSE and def.ini in the package's folder, nothing else.
# Usage: cmake -DCPACK=<cpack> -DBUILD=<build dir> -DSOURCE=<source dir> -DZIP=<file> -DTOP=<folder>
#              -P check_zip.cmake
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
list(FILTER members EXCLUDE REGEX "/$|^$")
list(SORT members)
set(want ${TOP}/LICENSE ${TOP}/README.md ${TOP}/def.ini ${TOP}/dvedit.exe)
list(SORT want)
if(NOT members STREQUAL want)
  message(FATAL_ERROR "${ZIP} holds [${members}], not [${want}]")
endif()
# The files are the build's own, not empty stand-ins.
file(MAKE_DIRECTORY ${out}/x)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${out}/${ZIP} WORKING_DIRECTORY ${out}/x)
foreach(f LICENSE README.md def.ini)
  file(SHA256 ${out}/x/${TOP}/${f} got)
  file(SHA256 ${SOURCE}/${f} want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${f} in the zip differs from the project's")
  endif()
endforeach()
file(READ ${out}/x/${TOP}/dvedit.exe head LIMIT 2 HEX)
if(NOT head STREQUAL "4d5a")  # "MZ"
  message(FATAL_ERROR "dvedit.exe in the zip is not a Windows program")
endif()
message(STATUS "${ZIP}: ${members}")
