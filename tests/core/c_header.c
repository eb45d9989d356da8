/* c_header.c: the public header is plain C: this file must compile as C. */
#include "vlmcore.h"
#include "vlmstatus.h"

int vlm_c_header_status_is_error(IMG_RESULT status) {
    RECT r = {0, 0, 1, 1};
    DBitsData bits;
    (void)bits;
    return IMG_FAILED(status) && r.right == 1 && sizeof(DBitsData) == 24;
}

/* The written status constants stay what C code relies on: numbers for #if, constants for case. */
#if IMG_FACILITY_BMP != 100u || IMG_CODE_OUT_OF_MEMORY != 1000u || IMG_ORD_ImageSaveToDSIO != 194
#  error "the status and ordinal constants must be plain numbers"
#endif

int vlm_c_header_status_kind(IMG_RESULT status) {
    switch (status) {
    case IMG_E_OUT_OF_MEMORY:
    case IMG_E_BMP_OUT_OF_MEMORY:
        return 2;
    case IMG_W_PAGES_NOT_SAVED:
        return 1;
    case IMG_S_CONVERT_1PASS:
        return 0;
    default:
        return -1;
    }
}
