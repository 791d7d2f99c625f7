# Makes the web folder beside the binary: the page's own files from the source tree's web/, and
# from web/node_modules only the third-party file the page loads (into vendor/: the QR code). Nothing else of
# node_modules and none of npm's own files are served or installed.
#
# cmake -DSOURCE_WEB=<source>/web -DBUILD_WEB=<build>/web -P sync_web_folder.cmake
#
# Files are copied only when they differ; files that left the source tree leave the build's folder.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/listed_files.cmake)

if(NOT SOURCE_WEB OR NOT BUILD_WEB)
  message(FATAL_ERROR "sync_web_folder: SOURCE_WEB and BUILD_WEB are required")
endif()

# Older build trees held a link to the source folder here; the folder is now a real one.
if(IS_SYMLINK "${BUILD_WEB}")
  file(REMOVE "${BUILD_WEB}")
endif()
file(MAKE_DIRECTORY "${BUILD_WEB}")

set(modules "${SOURCE_WEB}/node_modules")

# <served path> <file in node_modules>. The face library is not the page's: the station finds faces
# natively (its networks in models/, cmake/copy_face_library.cmake), the guests' page gets it from the service.
set(vendorFiles
  # Served under ".js": the station's scheme gives ".mjs" no script type, and WebKit refuses a module without one.
  "vendor/qrcode-generator/qrcode.js" "${modules}/qrcode-generator/dist/qrcode.mjs"
)

set(expected "")

file(GLOB_RECURSE pageFiles RELATIVE "${SOURCE_WEB}" LIST_DIRECTORIES false "${SOURCE_WEB}/*")
foreach(relative IN LISTS pageFiles)
  if(relative MATCHES "^(node_modules|vendor)/" OR relative MATCHES "^(package\\.json|package-lock\\.json|\\.npmrc)$")
    continue()
  endif()
  get_filename_component(parent "${BUILD_WEB}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY_FILE "${SOURCE_WEB}/${relative}" "${BUILD_WEB}/${relative}" ONLY_IF_DIFFERENT)
  list(APPEND expected "${relative}")
endforeach()

set(missing "")
qv_copy_pairs("${BUILD_WEB}" "${vendorFiles}" expected missing)
if(missing)
  message(WARNING "web/node_modules lacks the page's third-party files (run scripts/setup). Missing: ${missing}")
endif()

qv_remove_unlisted("${BUILD_WEB}" "${expected}")
