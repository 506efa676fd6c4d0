# Each library makes only its own source folders visible to the targets that link it:
# "serial/Port.h" resolves for a target only when it links serial, so an include across
# layers that the design forbids (download/ reaching into app/, say) fails to build.
# The folders are linked into a tree of the library's own under the build folder.
#
# The layers, lowest first; each library links only those before it:
#   serial     the port operations behind serial::Port
#   download   the engine, over serial::Port
#   settings   the settings file and the program's own paths, over serial's port names
#   app, cli   the window and the command line, side by side: neither includes the other
# cli's own folders are layers of the same kind, in the order cli/CMakeLists.txt gives.
get_filename_component(DOWNLOADER_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

function(downloader_expose target)
  set(root ${CMAKE_BINARY_DIR}/exposed/${target})
  foreach(folder ${ARGN})
    if(NOT IS_DIRECTORY ${DOWNLOADER_SOURCE_ROOT}/${folder})
      message(FATAL_ERROR "${target}: no source folder ${folder}")
    endif()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${DOWNLOADER_SOURCE_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
