# install_layout.cmake: where `cmake --install` puts things, and vlm_install_plugin(), which a
# format plug-in's folder calls once for its module. Included before the source folders.
include(GNUInstallDirs)

# Plug-ins go where the library scans: the folder of its own file. On Windows the DLLs sit in
# bin/ beside the programs, which is also where the loader looks for them; on Linux in lib/.
if(WIN32)
  set(VLM_INSTALL_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
  # A release archive is unpacked and read as it is: the texts at its top.
  set(VLM_INSTALL_DOC_DIR .)
else()
  set(VLM_INSTALL_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
  set(VLM_INSTALL_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(VLM_INSTALL_PLUGIN_DIR ${VLM_INSTALL_LIBRARY_DIR})
set(VLM_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vlmcore)

# A plug-in built in this tree, installed beside the library: vlm_install_plugin(vlmfpng).
# Its file name must match the scan's pattern (vlmf*.so, vlmf*.dll).
function(vlm_install_plugin target)
  install(TARGETS ${target}
          LIBRARY DESTINATION ${VLM_INSTALL_PLUGIN_DIR} COMPONENT plugins
          RUNTIME DESTINATION ${VLM_INSTALL_PLUGIN_DIR} COMPONENT plugins)
  vlm_version_resource(${target} "vlmcore format plug-in")
endfunction()

# Windows: a VERSIONINFO resource for a DLL or program, from the project's version.
if(WIN32)
  enable_language(RC)
endif()
function(vlm_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VLM_RC_FILETYPE VFT_APP)
    set(suffix .exe)
  else()
    set(VLM_RC_FILETYPE VFT_DLL)
    set(suffix .dll)
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  set(VLM_RC_NAME ${target})
  set(VLM_RC_FILENAME ${prefix}${target}${suffix})
  set(VLM_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/version_resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
