# Copies the station's files the reference service's venue screen shares with the station's own show
# (its stylesheet, the QR module and the QR library) into the service's "station" folder, laid out as in the station's served web folder (so that the
# QR module finds its library where it looks for it). One source for each: web/ and web/node_modules.
#
# cmake -DSOURCE_WEB=<source>/web -DTARGET_DIR=<build>/service/station -P sync_service_station_files.cmake
#
# Files are copied only when they differ; anything else in the folder goes.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/listed_files.cmake)

if(NOT SOURCE_WEB OR NOT TARGET_DIR)
  message(FATAL_ERROR "sync_service_station_files: SOURCE_WEB and TARGET_DIR are required")
endif()

# <served path> <source file>
set(stationFiles
  "css/screen.css" "${SOURCE_WEB}/css/screen.css"
  "js/view/qr_code.js" "${SOURCE_WEB}/js/view/qr_code.js"
  "vendor/qrcode-generator/qrcode.js" "${SOURCE_WEB}/node_modules/qrcode-generator/dist/qrcode.mjs"
)

set(expected "")
set(missing "")
file(MAKE_DIRECTORY "${TARGET_DIR}")
qv_copy_pairs("${TARGET_DIR}" "${stationFiles}" expected missing)
if(missing)
  message(WARNING "the venue screen lacks files of the station (the QR library: run scripts/setup): ${missing}")
endif()
qv_remove_unlisted("${TARGET_DIR}" "${expected}")
