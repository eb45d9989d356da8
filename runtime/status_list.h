// status_list.h: every status of the library family, its facility, code, severity and text, in
// one list. Not a header to include plainly: define the macros wanted below, then include it.
//
// The constants of include/vlmtypes.h are written from this list by cmake/status_lists.cmake
// (`cmake -P cmake/status_lists.cmake` after an edit here; configuring the build refuses a header
// that no longer matches). The run-time library takes the generic codes' texts from it, and the
// core registers its facilities' names and own code texts from it, so a status cannot gain a
// constant without its text or a text without its constant.
//
// VLM_FACILITY(name, number, registered name or VLM_NO_TEXT)
//     IMG_FACILITY_<name>; the library registers the name (VLM_NO_TEXT: named elsewhere).
// VLM_GENERIC(name, code, text)
//     IMG_CODE_<name>: a code below 10000, the same text under every facility.
// VLM_GROUP(comment)
//     a comment over the constants that follow, in the header only.
// VLM_STATUS(name, severity, facility, generic code name)
//     IMG_<name>: a generic code under a facility; its text is the generic one.
// VLM_OWN_STATUS(name, severity, facility, code, text or VLM_NO_TEXT)
//     IMG_<name>: a code of the facility's own (text registered with the facility when given).
//
// One entry a line, arguments without nested commas: the generator reads the lines.

// An entry whose macro the includer did not define expands to nothing; all five are undefined
// again at the end of the list.
#ifndef VLM_FACILITY
#define VLM_FACILITY(name, number, text)
#endif
#ifndef VLM_GENERIC
#define VLM_GENERIC(name, code, text)
#endif
#ifndef VLM_GROUP
#define VLM_GROUP(comment)
#endif
#ifndef VLM_STATUS
#define VLM_STATUS(name, severity, facility, code)
#endif
#ifndef VLM_OWN_STATUS
#define VLM_OWN_STATUS(name, severity, facility, code, text)
#endif

VLM_FACILITY(CORE, 3, "VlmCore")
VLM_FACILITY(BMP, 100, "FormatBmp")
VLM_FACILITY(XMF, 103, "FormatxMF")
VLM_FACILITY(WIN32, 500, VLM_NO_TEXT)

VLM_GROUP("Generic codes, shared by every facility.")
VLM_GENERIC(INVALID_ARG, 1, "Invalid argument")
VLM_GENERIC(UNKNOWN_DATA, 2, "Unknown data format")
VLM_GENERIC(INDEX_RANGE, 4, "Index out of range")
VLM_GENERIC(BAD_HEADER, 5, "Bad header")
VLM_GENERIC(UNSUPPORTED_VERSION, 8, "Unsupported version")
VLM_GENERIC(NOT_SUPPORTED, 9, "Not supported")
VLM_GENERIC(UNAVAILABLE, 17, "Unavailable")
VLM_GENERIC(UNSUPPORTED_PARAM, 20, "Unsupported parameter")
VLM_GENERIC(CANCELLED, 500, "Cancelled")
VLM_GENERIC(STRUCT_TOO_SMALL, 700, "Structure too small")
VLM_GENERIC(OUT_OF_MEMORY, 1000, "Out of memory")
VLM_GENERIC(BUFFER_TOO_SMALL, 1003, "Buffer too small")
VLM_GENERIC(RESOURCE_LIMITS, 1004, "Image exceeds the resource limits")
VLM_GENERIC(NOT_IMPLEMENTED, 1200, "Not implemented")
VLM_GENERIC(NO_HANDLER, 1201, "No handler")

VLM_GROUP("Generic codes under the core facility.")
VLM_STATUS(E_INVALID_ARG, ERROR, CORE, INVALID_ARG)
VLM_STATUS(E_UNKNOWN_DATA, ERROR, CORE, UNKNOWN_DATA)
VLM_STATUS(E_INDEX_RANGE, ERROR, CORE, INDEX_RANGE)
VLM_STATUS(E_NOT_SUPPORTED, ERROR, CORE, NOT_SUPPORTED)
VLM_STATUS(E_UNAVAILABLE, ERROR, CORE, UNAVAILABLE)
VLM_STATUS(E_UNSUPPORTED_PARAM, ERROR, CORE, UNSUPPORTED_PARAM)
VLM_STATUS(E_CANCELLED, ERROR, CORE, CANCELLED)
VLM_STATUS(E_BUFFER_TOO_SMALL, ERROR, CORE, BUFFER_TOO_SMALL)
VLM_STATUS(E_RESOURCE_LIMITS, ERROR, CORE, RESOURCE_LIMITS)
VLM_STATUS(E_NOT_IMPLEMENTED, ERROR, CORE, NOT_IMPLEMENTED)
VLM_STATUS(E_NO_HANDLER, ERROR, CORE, NO_HANDLER)
VLM_STATUS(E_OUT_OF_MEMORY, FAILURE, CORE, OUT_OF_MEMORY)

VLM_GROUP("Core-specific codes.")
VLM_OWN_STATUS(E_FRAME_ACCESS, ERROR, CORE, 10000, "Error accessing frame")
VLM_OWN_STATUS(E_INVALID_COLOR, ERROR, CORE, 10001, "Invalid color")
VLM_OWN_STATUS(E_INVALID_PAGE_FORMAT, ERROR, CORE, 10002, "Invalid page format")
VLM_OWN_STATUS(E_PAGE_NOT_DECODED, ERROR, CORE, 10003, "Page not decoded")
VLM_OWN_STATUS(E_BAD_FILE_DATA, ERROR, CORE, 10004, "Bad file data")
VLM_OWN_STATUS(E_GDI, ERROR, CORE, 10005, "GDI error")
VLM_OWN_STATUS(E_PAGE_DC_IN_USE, ERROR, CORE, 10006, "Page DC already in use")
VLM_OWN_STATUS(E_IMAGE_NOT_EMPTY, ERROR, CORE, 10007, "Image isn't empty")
VLM_OWN_STATUS(W_IMAGE_TOO_LARGE, WARNING, CORE, 10008, "Image is too large")
VLM_OWN_STATUS(W_IMAGE_TOO_SMALL, WARNING, CORE, 10009, "Image is too small")
VLM_OWN_STATUS(E_PAGE_IN_OTHER_IMAGE, ERROR, CORE, 10010, "Page already included into another image")
VLM_OWN_STATUS(E_PAGES_DIFFERENT_FORMATS, ERROR, CORE, 10011, "Pages have different formats")
VLM_OWN_STATUS(E_PARAMETER_NOT_SET, ERROR, CORE, 10012, "Parameter not set")
VLM_OWN_STATUS(W_CONVERSION_NEEDED, WARNING, CORE, 10013, "Page format convertion needed")
VLM_OWN_STATUS(W_INCOMPLETE_DATA, WARNING, CORE, 10014, "Incomplete data: rows are missing")
VLM_OWN_STATUS(E_SWAP_FOLDER_FULL, ERROR, CORE, 10015, "The swap folder is full: no room for the pixels")
VLM_OWN_STATUS(W_PAGES_NOT_SAVED, WARNING, CORE, 65534, VLM_NO_TEXT)

VLM_GROUP("Informational answers of the conversion set-up: one, two or three passes.")
VLM_OWN_STATUS(S_CONVERT_1PASS, SUCCESS, CORE, 0, VLM_NO_TEXT)
VLM_OWN_STATUS(S_CONVERT_2PASS, SUCCESS, CORE, 1, VLM_NO_TEXT)
VLM_OWN_STATUS(S_CONVERT_3PASS, SUCCESS, CORE, 2, VLM_NO_TEXT)

VLM_GROUP("Codes of the built-in BMP format (facility 100).")
VLM_STATUS(E_BMP_INVALID_ARG, ERROR, BMP, INVALID_ARG)
VLM_STATUS(E_BMP_INDEX_RANGE, ERROR, BMP, INDEX_RANGE)
VLM_STATUS(E_BMP_BAD_HEADER, ERROR, BMP, BAD_HEADER)
VLM_STATUS(E_BMP_UNSUPPORTED_VERSION, ERROR, BMP, UNSUPPORTED_VERSION)
VLM_STATUS(E_BMP_UNAVAILABLE, ERROR, BMP, UNAVAILABLE)
VLM_STATUS(E_BMP_UNSUPPORTED_PARAM, ERROR, BMP, UNSUPPORTED_PARAM)
VLM_STATUS(E_BMP_CANCELLED, ERROR, BMP, CANCELLED)
VLM_STATUS(E_BMP_STRUCT_TOO_SMALL, ERROR, BMP, STRUCT_TOO_SMALL)
VLM_STATUS(E_BMP_OUT_OF_MEMORY, ERROR, BMP, OUT_OF_MEMORY)

VLM_GROUP("Codes of the built-in metafile formats (facility 103).")
VLM_STATUS(E_XMF_INVALID_ARG, ERROR, XMF, INVALID_ARG)
VLM_STATUS(E_XMF_UNKNOWN_DATA, ERROR, XMF, UNKNOWN_DATA)
VLM_STATUS(E_XMF_INDEX_RANGE, ERROR, XMF, INDEX_RANGE)
VLM_STATUS(E_XMF_UNSUPPORTED_VERSION, ERROR, XMF, UNSUPPORTED_VERSION)
VLM_STATUS(E_XMF_OUT_OF_MEMORY, ERROR, XMF, OUT_OF_MEMORY)

#undef VLM_FACILITY
#undef VLM_GENERIC
#undef VLM_GROUP
#undef VLM_STATUS
#undef VLM_OWN_STATUS
