# Packages made with cpack from the build folder.  Shared settings first,
# then one block per kind of package.
set(CPACK_PACKAGE_NAME dvedit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Full-screen editor for the unit rules file of a real-time strategy game")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
  # A zip to unpack anywhere: dvedit.exe, README.md and def.ini in one
  # folder named after the package, to be copied into the game's folder.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
endif()

include(CPack)
