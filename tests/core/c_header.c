/* c_header.c: the public header is plain C: this file must compile as C. */
#include "vlmcore.h"
#include "vlmstatus.h"

int vlm_c_header_status_is_error(IMG_RESULT status) {
    RECT r = {0, 0, 1, 1};
    DBitsData bits;
    (void)bits;
    return IMG_FAILED(status) && r.right == 1 && sizeof(DBitsData) == 24;
}
