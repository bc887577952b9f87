# Packages made by cpack from the install rules.

set(CPACK_PACKAGE_NAME dvedit)
set(CPACK_PACKAGE_VENDOR "The dvedit developers")
set(CPACK_PACKAGE_CONTACT "The dvedit developers <dvedit@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "full-screen editor for the unit rules file of a real-time strategy game")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # A zip to unpack into the game's folder: dvedit.exe, dvedit-README.txt
  # and dvedit-LICENSE.txt at its top, with no folder around them, so the
  # program lands beside rules.ini.  Its program is stripped.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  # A Debian package: dvedit_<version>_<arch>.deb.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION editors)
  # The C library and ncurses, with their versions, are found by
  # dpkg-shlibdeps; the terminal descriptions are read at run time from the
  # terminfo database, which no library names (essential, so versioned).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "ncurses-base (>= 6.1)")
  # The summary is the synopsis line; this is the text below it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"dvedit edits rules.ini, the unit rules file of a real-time strategy game,
in an 80x25 terminal: pick a category and a unit from a built-in catalogue
of 71, change its armour, owner and weapons from pick lists and its cost,
sight, strength and other numbers as digits. Save merges the values into
rules.ini in place, all or nothing, leaving every other line as it was.")
endif()

include(CPack)
