# Copies the station's files the reference service's venue screen shares with the station's own show
# into the service's "station" folder, laid out as in the station's served web folder (so that the
# QR module finds its library where it looks for it). One source for each: web/ and web/node_modules.
#
# cmake -DSOURCE_WEB=<source>/web -DTARGET_DIR=<build>/service/station -P sync_service_station_files.cmake
#
# Files are copied only when they differ.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_WEB OR NOT TARGET_DIR)
  message(FATAL_ERROR "sync_service_station_files: SOURCE_WEB and TARGET_DIR are required")
endif()

# <served path> <source file>
set(stationFiles
  "js/view/qr_code.js" "${SOURCE_WEB}/js/view/qr_code.js"
  "vendor/qrcode-generator/qrcode.js" "${SOURCE_WEB}/node_modules/qrcode-generator/dist/qrcode.mjs"
)

list(LENGTH stationFiles count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR fromIndex "${index} + 1")
  list(GET stationFiles ${index} relative)
  list(GET stationFiles ${fromIndex} from)
  if(NOT EXISTS "${from}")
    message(WARNING "${from} is missing (run scripts/setup): the venue screen shows no QR code")
    continue()
  endif()
  get_filename_component(parent "${TARGET_DIR}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY_FILE "${from}" "${TARGET_DIR}/${relative}" ONLY_IF_DIFFERENT)
endforeach()
