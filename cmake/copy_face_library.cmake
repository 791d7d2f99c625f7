# Copies the face library's files from web/node_modules (where npm installs the pinned package) to
# where a product reads them:
#   PART=models  the three networks' files, flat, for the station's native "findFaces"
#                (the build's models/, installed as share/quorvel-station/models);
#   PART=guest   the library, its networks and its WebAssembly back end for the guests' page of the
#                reference service (the build's service/face/, installed as
#                share/quorvel-upload-service/face), as the page loads them: face-api/face-api.esm.js,
#                face-api/model/, tfjs-backend-wasm/.
#
# cmake -DMODULES=<source>/web/node_modules -DDEST=<folder> -DPART=models|guest -P copy_face_library.cmake
#
# Files are copied only when they differ; files no longer listed leave DEST.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/listed_files.cmake)

if(NOT MODULES OR NOT DEST OR NOT PART)
  message(FATAL_ERROR "copy_face_library: MODULES, DEST and PART are required")
endif()

set(faceApi "${MODULES}/@vladmandic/face-api")
set(tfWasm "${MODULES}/@tensorflow/tfjs-backend-wasm/dist")
set(networks ssd_mobilenetv1_model face_landmark_68_model face_recognition_model)

# <path under DEST> <file in node_modules>
set(files "")
if(PART STREQUAL "models")
  foreach(net IN LISTS networks)
    list(APPEND files "${net}-weights_manifest.json" "${faceApi}/model/${net}-weights_manifest.json"
                      "${net}.bin" "${faceApi}/model/${net}.bin")
  endforeach()
elseif(PART STREQUAL "guest")
  list(APPEND files "face-api/face-api.esm.js" "${faceApi}/dist/face-api.esm.js")
  foreach(net IN LISTS networks)
    list(APPEND files "face-api/model/${net}-weights_manifest.json" "${faceApi}/model/${net}-weights_manifest.json"
                      "face-api/model/${net}.bin" "${faceApi}/model/${net}.bin")
  endforeach()
  foreach(wasm tfjs-backend-wasm tfjs-backend-wasm-simd tfjs-backend-wasm-threaded-simd)
    list(APPEND files "tfjs-backend-wasm/${wasm}.wasm" "${tfWasm}/${wasm}.wasm")
  endforeach()
else()
  message(FATAL_ERROR "copy_face_library: PART is models or guest, not ${PART}")
endif()

file(MAKE_DIRECTORY "${DEST}")
set(expected "")
set(missing "")
qv_copy_pairs("${DEST}" "${files}" expected missing)
if(missing)
  message(WARNING "web/node_modules lacks the face library's files (run scripts/setup); "
                  "faces stay unavailable. Missing in ${DEST}: ${missing}")
endif()

qv_remove_unlisted("${DEST}" "${expected}")
