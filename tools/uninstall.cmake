# Usage: PREFIX=PATH [DESTDIR=PATH] cmake -DBUILD_DIR=FOLDER -P tools/uninstall.cmake
# As CMake's FAQ has it: removes each file that FOLDER/install_manifest.txt
# lists, under DESTDIR, and keeps the manifest and every folder. It refuses,
# removing nothing, where a listed file lies outside PREFIX. Each problem is
# one line on standard error, "bstree: ..."; nothing else goes there, and
# `make uninstall` fails on any such line (cmake -P has no exit status of
# its own but an error's, which CMake reports in lines around the text).
cmake_minimum_required(VERSION 3.25)
set(manifest "${BUILD_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(NOTICE "bstree: nothing to uninstall: ${BUILD_DIR} has no "
                 "install_manifest.txt")
  return()
endif()
file(STRINGS "${manifest}" files)
set(prefix "$ENV{PREFIX}")
foreach(file IN LISTS files)
  cmake_path(IS_PREFIX prefix "${file}" NORMALIZE inside)
  if(NOT inside)
    message(NOTICE "bstree: not uninstalled: ${manifest} lists ${file}, "
                   "outside PREFIX $ENV{PREFIX}")
    return()
  endif()
endforeach()
set(found OFF)
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    set(found ON)
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(NOTICE "bstree: could not remove ${file}")
    endif()
  endif()
endforeach()
if(NOT found)
  message(NOTICE "bstree: nothing to uninstall: no file that ${manifest} "
                 "lists is left in $ENV{DESTDIR}$ENV{PREFIX}")
endif()
