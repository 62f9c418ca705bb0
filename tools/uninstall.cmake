# Usage: cmake -DBUILD_DIR=FOLDER -P tools/uninstall.cmake
# Removes the files that the last install from FOLDER wrote, as its
# install_manifest.txt lists them, under the DESTDIR that its
# install_destination.txt notes; then the folders it made, deepest first,
# where they are left empty; then both lists, so that nothing is listed
# that is not there. The Makefile checks first that the lists are there and
# name the DESTDIR and PREFIX given.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${BUILD_DIR}/install_manifest.txt" files)
file(READ "${BUILD_DIR}/install_destination.txt" note)
string(REPLACE "\n" ";" folders "${note}")
list(POP_FRONT folders destdir)
list(POP_FRONT folders)
list(REMOVE_ITEM folders "")
foreach(file IN LISTS files)
  message(STATUS "Removing: ${destdir}${file}")
  file(REMOVE "${destdir}${file}")
endforeach()
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  # rmdir removes a folder only when it is empty.
  execute_process(COMMAND rmdir -- "${folder}" ERROR_QUIET)
endforeach()
file(REMOVE "${BUILD_DIR}/install_manifest.txt"
     "${BUILD_DIR}/install_destination.txt")
