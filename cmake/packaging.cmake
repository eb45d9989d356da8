# packaging.cmake: what `cmake --install` puts into a prefix, the relocatable CMake package and
# pkg-config file, the Windows import libraries and version resources, and the CPack archives
# (tools/package.sh makes them). Included after the source folders, so every target is known.
include(CMakePackageConfigHelpers)

# The version, once: project() in CMakeLists.txt. The library answers it (IMG_GetLibraryVersion);
# vlmimg prints its own beside the library's.
set_source_files_properties(${PROJECT_SOURCE_DIR}/core/version_exports.cpp TARGET_DIRECTORY vlmcore_objects
  PROPERTIES COMPILE_DEFINITIONS
  "VLM_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};VLM_VERSION_MINOR=${PROJECT_VERSION_MINOR};VLM_VERSION_PATCH=${PROJECT_VERSION_PATCH}")

if(VLM_TESTS)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/core/test_version.cpp TARGET_DIRECTORY core_tests
    PROPERTIES COMPILE_DEFINITIONS "VLM_PROJECT_VERSION=\"${PROJECT_VERSION}\"")
endif()

if(WIN32)
  vlm_version_resource(vlmrt "vlmcore run-time support library")
  vlm_version_resource(vlmcore "vlmcore image library")
  vlm_version_resource(vlmimg "vlmimg, the vlmcore command-line tool")
else()
  # Versioned sonames: libvlmcore.so.0 -> libvlmcore.so.0.1.0; hosts run against the major,
  # which an incompatible change of the interface raises.
  set_target_properties(vlmrt vlmcore PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # vlmimg finds the libraries from bin/ through a run path relative to itself, so the prefix
  # can move.
  file(RELATIVE_PATH bin_to_lib /x/${CMAKE_INSTALL_BINDIR} /x/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(vlmimg PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()

# The targets a host or a plug-in author imports carry the tree's include folders only in the
# build; installed, they point at the prefix's include/.
foreach(target vlmrt vlmcore vlmplugin)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped "")
  foreach(dir IN LISTS dirs)
    list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
  endforeach()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endforeach()

install(TARGETS vlmrt vlmcore vlmplugin EXPORT vlmcoreTargets
        LIBRARY DESTINATION ${VLM_INSTALL_LIBRARY_DIR} COMPONENT runtime NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${VLM_INSTALL_LIBRARY_DIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS vlmimg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Every header of the host interface and of the plug-in interface, flat in include/.
file(GLOB VLM_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/plugin/*.h)
install(FILES ${VLM_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES LICENSE NOTICES README.md DESTINATION ${VLM_INSTALL_DOC_DIR} COMPONENT runtime)

# The CMake package: find_package(vlmcore) gives vlmcore::vlmcore (hosts), vlmcore::vlmrt (the
# run-time library's streams and allocator) and vlmcore::vlmplugin (format modules), and
# vlmcore_PLUGIN_DIR, where the library looks for plug-ins. Every path is relative to the file.
install(EXPORT vlmcoreTargets NAMESPACE vlmcore:: DESTINATION ${VLM_INSTALL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vlmcoreConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/vlmcoreConfig.cmake
  INSTALL_DESTINATION ${VLM_INSTALL_CMAKE_DIR}
  PATH_VARS VLM_INSTALL_PLUGIN_DIR CMAKE_INSTALL_INCLUDEDIR)
# The promise the soname makes: the same major version, no older than the one asked for.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/vlmcoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/vlmcoreConfig.cmake ${CMAKE_BINARY_DIR}/package/vlmcoreConfigVersion.cmake
        DESTINATION ${VLM_INSTALL_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own folder (${pcfiledir}).
file(RELATIVE_PATH pc_to_prefix /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
set(VLM_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
string(REGEX REPLACE "/$" "" VLM_PC_PREFIX "${VLM_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vlmcore.pc.in ${CMAKE_BINARY_DIR}/package/vlmcore.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/vlmcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

if(WIN32)
  # Import libraries made from one module definition: the named exports the DLL has and the
  # ordinal-only entries of the ordinal list, kept as NONAME. libvlmcore.dll.a for MinGW
  # (replacing the linker's), vlmcore.lib for MSVC's linker (llvm-dlltool writes the short
  # import format it reads). vlmrt's interface is C++ for g++: MinGW only.
  find_program(VLM_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  find_program(VLM_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14)
  if(NOT VLM_LLVM_DLLTOOL OR NOT VLM_LLVM_READOBJ)
    message(FATAL_ERROR "the MSVC import library needs llvm-dlltool and llvm-readobj (llvm-14)")
  endif()
  set(VLM_FULL_DEF ${CMAKE_BINARY_DIR}/lib/vlmcore.def)
  # The ordinal-only entries: the definition core/ links the DLL with.
  get_target_property(vlmcore_sources vlmcore SOURCES)
  list(FILTER vlmcore_sources INCLUDE REGEX "\\.def$")
  list(GET vlmcore_sources 0 VLM_DEF_FILE)
  add_custom_command(OUTPUT ${VLM_FULL_DEF} ${CMAKE_BINARY_DIR}/lib/vlmcore.lib
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:vlmcore> -DORDINAL_DEF=${VLM_DEF_FILE}
            -DREADOBJ=${VLM_LLVM_READOBJ} -DLLVM_DLLTOOL=${VLM_LLVM_DLLTOOL} -DDEF=${VLM_FULL_DEF}
            -DMSVC_LIB=${CMAKE_BINARY_DIR}/lib/vlmcore.lib
            -P ${PROJECT_SOURCE_DIR}/cmake/import_libraries.cmake
    DEPENDS vlmcore ${VLM_DEF_FILE} ${PROJECT_SOURCE_DIR}/cmake/import_libraries.cmake
    VERBATIM)
  add_custom_target(vlmcore_import_libraries ALL DEPENDS ${VLM_FULL_DEF} ${CMAKE_BINARY_DIR}/lib/vlmcore.lib)
  install(FILES ${VLM_FULL_DEF} ${CMAKE_BINARY_DIR}/lib/vlmcore.lib DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
  # The release archive's example: one C file and the commands for both toolchains.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/example/host.c ${PROJECT_SOURCE_DIR}/packaging/example/README.txt
          DESTINATION example COMPONENT development)
endif()

# ---- CPack: the Debian package and source archive (Linux), the release zip (Windows) ---------
set(CPACK_PACKAGE_NAME vlmcore)
set(CPACK_PACKAGE_VENDOR "The vlmcore developers")
set(CPACK_PACKAGE_CONTACT "The vlmcore developers <vlmcore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image-processing library with a flat C interface")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The archives carry no debug information (the build trees keep it).
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME vlmcore-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # The Debian generator installs under /usr (its default).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # A shlibs file for packages built against this one, and the ldconfig trigger.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The dependencies dpkg-shlibdeps reads from the binaries; the package's own libraries are
  # found in its staging folder.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vlmcore loads, changes and saves raster images through a flat C interface\n(IMG_ functions). The package holds the library, its run-time support library, the\nformat plug-ins, the headers, the CMake package and pkg-config file, and vlmimg.")
  set(CPACK_SOURCE_GENERATOR TGZ)
  set(CPACK_SOURCE_PACKAGE_FILE_NAME vlmcore-${PROJECT_VERSION}-source)
  # Anchored at the source folder, so that a checkout inside some other build/ folder still packs.
  # (Special characters of the path in brackets: the patterns pass through CPack's own files,
  # where backslashes would be read as escapes.)
  string(REGEX REPLACE "([.+*?$()|{}])" "[\\1]" source_regex "${PROJECT_SOURCE_DIR}")
  set(CPACK_SOURCE_IGNORE_FILES "^${source_regex}/build/" "^${source_regex}/[.]git" "/__pycache__/")
endif()
include(CPack)
