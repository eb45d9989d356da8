/* vlmtypes.h: the plain C types shared by the library, the run-time support library and
 * plug-ins: status codes, the progress callback, wide text and the few Windows records. */
#ifndef VLMTYPES_H
#define VLMTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
typedef wchar_t IMG_WCHAR;
#else
#  ifdef __cplusplus
typedef char16_t IMG_WCHAR;
#  else
#    include <uchar.h>
typedef char16_t IMG_WCHAR;
#  endif
/* The Windows records the interface speaks in, with their Windows layouts. */
#  ifndef VLM_NO_WIN_TYPES
typedef struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
typedef struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;
typedef struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;
#  endif
#endif

/* Signed 32-bit status: negative is failure, warnings count as success. */
typedef int32_t IMG_RESULT;

/* Progress callback: event 1 start (value = steps), 2 progress (value = steps done),
 * 3 finished. Answer 0 to ask the operation to stop. */
typedef int32_t (*IMG_CALLBACK)(uint32_t event, uint32_t value, int64_t user);

#define IMG_EVENT_START 1u
#define IMG_EVENT_PROGRESS 2u
#define IMG_EVENT_FINISH 3u

/* Lock descriptor of a frame buffer (24 bytes). The row pitch at byte 8 and the address of
 * the top locked row at byte 12 are the caller's to read; the rest is the run-time library's. */
#pragma pack(push, 4)
typedef struct DBitsData {
    uint32_t rtSlot;   /* run-time library's: lock slot */
    uint32_t rtFlags;  /* run-time library's: lock flags */
    int32_t pitch;     /* bytes from one row to the next (negative: bottom-up memory) */
    uint8_t* bits;     /* first byte of the top locked row */
    uint32_t rtCookie; /* run-time library's: lock generation */
} DBitsData;
#pragma pack(pop)

/* What one page described by file data may cost (IMG_SetResourceLimits): checked before its
 * frame buffer or swap file is made, so that a small hostile file cannot make the library build
 * gigabytes. Pages a host makes itself are not limited. Set size to sizeof(IMG_RESOURCE_LIMITS);
 * every other field must be above 0 (UINT64_MAX / UINT32_MAX: no limit). */
typedef struct IMG_RESOURCE_LIMITS {
    uint32_t size;              /* sizeof(IMG_RESOURCE_LIMITS) */
    uint32_t maxExpansion;      /* bytes of page that one byte of compressed file data may make */
    uint64_t maxPagePixels;     /* width x height */
    uint64_t maxFrameBufferBytes; /* the page's pixel bytes, rows padded to 4 bytes */
} IMG_RESOURCE_LIMITS;

/* Lock flags. */
#define DLOCK_READ 1u
#define DLOCK_WRITE 2u
#define DLOCK_READWRITE 3u
#define DLOCK_USER_MEMORY 4u

/* Composition of a status: severity, library bit, facility, code. */
#define IMG_MAKE_STATUS(sev, fac, code) \
    ((IMG_RESULT)(((uint32_t)(sev) << 30) | 0x02000000u | ((uint32_t)(fac) << 16) | (uint32_t)(code)))
#define IMG_STATUS_SEVERITY(s) (((uint32_t)(s)) >> 30)
#define IMG_STATUS_FACILITY(s) ((((uint32_t)(s)) >> 16) & 0x1FFu)
#define IMG_STATUS_CODE(s) (((uint32_t)(s)) & 0xFFFFu)
#define IMG_FAILED(s) ((IMG_RESULT)(s) < 0)
#define IMG_SUCCEEDED(s) ((IMG_RESULT)(s) >= 0)

#define IMG_SEVERITY_SUCCESS 0u
#define IMG_SEVERITY_WARNING 1u
#define IMG_SEVERITY_ERROR 2u
#define IMG_SEVERITY_FAILURE 3u

/* Written from runtime/status_list.h by cmake/status_lists.cmake down to the end mark. */
#define IMG_FACILITY_CORE 3u
#define IMG_FACILITY_BMP 100u
#define IMG_FACILITY_XMF 103u
#define IMG_FACILITY_WIN32 500u

/* Generic codes, shared by every facility. */
#define IMG_CODE_INVALID_ARG 1u
#define IMG_CODE_UNKNOWN_DATA 2u
#define IMG_CODE_INDEX_RANGE 4u
#define IMG_CODE_BAD_HEADER 5u
#define IMG_CODE_UNSUPPORTED_VERSION 8u
#define IMG_CODE_NOT_SUPPORTED 9u
#define IMG_CODE_UNAVAILABLE 17u
#define IMG_CODE_UNSUPPORTED_PARAM 20u
#define IMG_CODE_CANCELLED 500u
#define IMG_CODE_STRUCT_TOO_SMALL 700u
#define IMG_CODE_OUT_OF_MEMORY 1000u
#define IMG_CODE_BUFFER_TOO_SMALL 1003u
#define IMG_CODE_RESOURCE_LIMITS 1004u
#define IMG_CODE_NOT_IMPLEMENTED 1200u
#define IMG_CODE_NO_HANDLER 1201u

/* Generic codes under the core facility. */
#define IMG_E_INVALID_ARG ((IMG_RESULT)0x82030001u)
#define IMG_E_UNKNOWN_DATA ((IMG_RESULT)0x82030002u)
#define IMG_E_INDEX_RANGE ((IMG_RESULT)0x82030004u)
#define IMG_E_NOT_SUPPORTED ((IMG_RESULT)0x82030009u)
#define IMG_E_UNAVAILABLE ((IMG_RESULT)0x82030011u)
#define IMG_E_UNSUPPORTED_PARAM ((IMG_RESULT)0x82030014u)
#define IMG_E_CANCELLED ((IMG_RESULT)0x820301F4u)
#define IMG_E_BUFFER_TOO_SMALL ((IMG_RESULT)0x820303EBu)
#define IMG_E_RESOURCE_LIMITS ((IMG_RESULT)0x820303ECu)
#define IMG_E_NOT_IMPLEMENTED ((IMG_RESULT)0x820304B0u)
#define IMG_E_NO_HANDLER ((IMG_RESULT)0x820304B1u)
#define IMG_E_OUT_OF_MEMORY ((IMG_RESULT)0xC20303E8u)

/* Core-specific codes. */
#define IMG_E_FRAME_ACCESS ((IMG_RESULT)0x82032710u)
#define IMG_E_INVALID_COLOR ((IMG_RESULT)0x82032711u)
#define IMG_E_INVALID_PAGE_FORMAT ((IMG_RESULT)0x82032712u)
#define IMG_E_PAGE_NOT_DECODED ((IMG_RESULT)0x82032713u)
#define IMG_E_BAD_FILE_DATA ((IMG_RESULT)0x82032714u)
#define IMG_E_GDI ((IMG_RESULT)0x82032715u)
#define IMG_E_PAGE_DC_IN_USE ((IMG_RESULT)0x82032716u)
#define IMG_E_IMAGE_NOT_EMPTY ((IMG_RESULT)0x82032717u)
#define IMG_W_IMAGE_TOO_LARGE ((IMG_RESULT)0x42032718u)
#define IMG_W_IMAGE_TOO_SMALL ((IMG_RESULT)0x42032719u)
#define IMG_E_PAGE_IN_OTHER_IMAGE ((IMG_RESULT)0x8203271Au)
#define IMG_E_PAGES_DIFFERENT_FORMATS ((IMG_RESULT)0x8203271Bu)
#define IMG_E_PARAMETER_NOT_SET ((IMG_RESULT)0x8203271Cu)
#define IMG_W_CONVERSION_NEEDED ((IMG_RESULT)0x4203271Du)
#define IMG_W_INCOMPLETE_DATA ((IMG_RESULT)0x4203271Eu)
#define IMG_E_SWAP_FOLDER_FULL ((IMG_RESULT)0x8203271Fu)
#define IMG_W_PAGES_NOT_SAVED ((IMG_RESULT)0x4203FFFEu)

/* Informational answers of the conversion set-up: one, two or three passes. */
#define IMG_S_CONVERT_1PASS ((IMG_RESULT)0x02030000u)
#define IMG_S_CONVERT_2PASS ((IMG_RESULT)0x02030001u)
#define IMG_S_CONVERT_3PASS ((IMG_RESULT)0x02030002u)

/* Codes of the built-in BMP format (facility 100). */
#define IMG_E_BMP_INVALID_ARG ((IMG_RESULT)0x82640001u)
#define IMG_E_BMP_INDEX_RANGE ((IMG_RESULT)0x82640004u)
#define IMG_E_BMP_BAD_HEADER ((IMG_RESULT)0x82640005u)
#define IMG_E_BMP_UNSUPPORTED_VERSION ((IMG_RESULT)0x82640008u)
#define IMG_E_BMP_UNAVAILABLE ((IMG_RESULT)0x82640011u)
#define IMG_E_BMP_UNSUPPORTED_PARAM ((IMG_RESULT)0x82640014u)
#define IMG_E_BMP_CANCELLED ((IMG_RESULT)0x826401F4u)
#define IMG_E_BMP_STRUCT_TOO_SMALL ((IMG_RESULT)0x826402BCu)
#define IMG_E_BMP_OUT_OF_MEMORY ((IMG_RESULT)0x826403E8u)

/* Codes of the built-in metafile formats (facility 103). */
#define IMG_E_XMF_INVALID_ARG ((IMG_RESULT)0x82670001u)
#define IMG_E_XMF_UNKNOWN_DATA ((IMG_RESULT)0x82670002u)
#define IMG_E_XMF_INDEX_RANGE ((IMG_RESULT)0x82670004u)
#define IMG_E_XMF_UNSUPPORTED_VERSION ((IMG_RESULT)0x82670008u)
#define IMG_E_XMF_OUT_OF_MEMORY ((IMG_RESULT)0x826703E8u)
/* End of the lines written from runtime/status_list.h. */

/* A Windows system error wrapped as a status (0x83F4xxxx). */
#define IMG_WIN32_STATUS(err) ((IMG_RESULT)(0x83F40000u | ((uint32_t)(err) & 0xFFFFu)))

#endif /* VLMTYPES_H */
