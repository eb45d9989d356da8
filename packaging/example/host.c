/* host.c: a small vlmcore host. It loads a picture, turns its first page gray, saves it as BMP,
 * reads the result back to check it, and lists the formats the library found, its plug-ins'
 * among them. Plain C, for gcc, mingw-w64 or MSVC; the commands are in README.txt.
 *
 *   host IN OUT [FORMAT]   FORMAT: four characters; the host fails unless that format is there */
#include <stdio.h>
#include <string.h>

#include "vlmcore.h"

static int failed(const char* what, IMG_RESULT status) {
    char text[256] = "";
    IMG_Err_FormatErrorCode(status, text, sizeof text);
    fprintf(stderr, "host: %s: 0x%08x %s\n", what, (unsigned)status, text);
    return 1;
}

/* Loads the first page of path into a new image. */
static IMG_RESULT load(const char* path, IMG_IMAGE* image, IMG_PAGE* page) {
    IMG_RESULT status = IMG_ImageCreateEmpty(image);
    if (status < 0) return status;
    status = IMG_ImageLoadA(*image, path, 0);
    if (status >= 0) status = IMG_ImageDecodePage(*image, 0);
    if (status >= 0) status = IMG_ImageGetPage(*image, 0, page);
    return status;
}

int main(int argc, char** argv) {
    IMG_IMAGE image = NULL, again = NULL;
    IMG_PAGE page = NULL, saved = NULL;
    uint32_t i, count, width = 0, height = 0, colour = 0, inMemory = 0, wanted = 0, found = 0;
    IMG_RESULT status;

    if (argc < 3 || argc > 4 || (argc == 4 && strlen(argv[3]) != 4)) {
        fprintf(stderr, "usage: host IN OUT [FORMAT]\n");
        return 2;
    }
    printf("vlmcore %s\n", IMG_GetLibraryVersionText());

    count = IMG_GetSupportedFormatsCount();
    if (argc == 4) wanted = IMG_FOURCC(argv[3][0], argv[3][1], argv[3][2], argv[3][3]);
    printf("formats:");
    for (i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (IMG_GetFormatID(i, &id) < 0) continue;
        printf(" %c%c%c%c", (char)(id >> 24), (char)(id >> 16), (char)(id >> 8), (char)id);
        if (id == wanted) found = 1;
    }
    printf("\n");
    if (wanted && !found) {
        fprintf(stderr, "host: no format %s: is its plug-in beside the library?\n", argv[3]);
        return 1;
    }

    status = load(argv[1], &image, &page);
    if (status < 0) return failed(argv[1], status);
    IMG_PageGetSize(page, &width, &height);
    /* Exported by ordinal only on Windows: the import libraries bind it by its number. */
    status = IMG_PageIsInMemory(page, &inMemory);
    if (status < 0) return failed("IMG_PageIsInMemory", status);
    status = IMG_PageToGrayscale(page, NULL);
    if (status < 0) return failed("IMG_PageToGrayscale", status);
    status = IMG_ImageSaveToFileA(image, argv[2], IMG_CREATE_ALWAYS);
    if (status < 0) return failed(argv[2], status);
    IMG_ImageDestroy(image);

    status = load(argv[2], &again, &saved);
    if (status < 0) return failed(argv[2], status);
    status = IMG_PageGetPixel(saved, 0, 0, &colour);
    if (status < 0) return failed("IMG_PageGetPixel", status);
    IMG_ImageDestroy(again);
    /* Red in bits 0-7, green 8-15, blue 16-23: gray has the three equal. */
    if ((colour & 0xFF) != ((colour >> 8) & 0xFF) || (colour & 0xFF) != ((colour >> 16) & 0xFF)) {
        fprintf(stderr, "host: the saved pixel 0x%08x is not gray\n", (unsigned)colour);
        return 1;
    }
    printf("%s: %u x %u, %s, saved gray as %s (pixel (0, 0) = 0x%06x)\n", argv[1], (unsigned)width,
           (unsigned)height, inMemory ? "in memory" : "swapped", argv[2], (unsigned)(colour & 0xFFFFFF));
    return 0;
}
