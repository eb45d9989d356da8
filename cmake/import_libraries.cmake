# import_libraries.cmake: the whole module definition of vlmcore.dll and the MSVC import library
# made from it, run after the DLL is linked:
#   cmake -DDLL=vlmcore.dll -DORDINAL_DEF=<the ordinal-only entries> -DREADOBJ=llvm-readobj
#         -DLLVM_DLLTOOL=llvm-dlltool -DDEF=<written> -DMSVC_LIB=vlmcore.lib -P this
# The definition lists the names the DLL exports and, with their numbers and NONAME, the entries
# it exports by ordinal only: hosts of either toolchain then import those by number.
foreach(v DLL ORDINAL_DEF READOBJ LLVM_DLLTOOL DEF MSVC_LIB)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "import_libraries.cmake: ${v} is not set")
  endif()
endforeach()

execute_process(COMMAND ${READOBJ} --coff-exports ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "import_libraries.cmake: ${READOBJ} cannot read ${DLL}")
endif()
string(REGEX MATCHALL "Name: [A-Za-z_][A-Za-z0-9_@?$]*" named "${dump}")
list(TRANSFORM named REPLACE "^Name: " "")
list(SORT named)

# The ordinal-only entries, as the build's definition numbers them ("    IMG_X @202 NONAME").
file(STRINGS ${ORDINAL_DEF} ordinal_lines REGEX "@[0-9]+ NONAME")
get_filename_component(dll_name ${DLL} NAME)
set(text "LIBRARY ${dll_name}\nEXPORTS\n")
foreach(name IN LISTS named)
  string(APPEND text "    ${name}\n")
endforeach()
foreach(line IN LISTS ordinal_lines)
  string(STRIP "${line}" line)
  string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*) @([0-9]+) NONAME$" ok "${line}")
  if(NOT ok)
    message(FATAL_ERROR "import_libraries.cmake: cannot read '${line}' of ${ORDINAL_DEF}")
  endif()
  # Exported by the DLL under that number, and by no name.
  if(NOT dump MATCHES "Ordinal: ${CMAKE_MATCH_2}\n")
    message(FATAL_ERROR "import_libraries.cmake: ${dll_name} has no entry at ordinal ${CMAKE_MATCH_2}")
  endif()
  string(APPEND text "    ${line}\n")
endforeach()
file(WRITE ${DEF} "${text}")

execute_process(COMMAND ${LLVM_DLLTOOL} -m i386:x86-64 -d ${DEF} -D ${dll_name} -l ${MSVC_LIB} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "import_libraries.cmake: llvm-dlltool failed on ${DEF}")
endif()
