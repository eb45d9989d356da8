/* vlmcore.h: the flat C interface of the vlmcore image library. */
#ifndef VLMCORE_H
#define VLMCORE_H

#include "vlmtypes.h"

#if defined(_WIN32)
#  if defined(VLMCORE_BUILD)
#    define IMG_API __declspec(dllexport)
#  else
#    define IMG_API __declspec(dllimport)
#  endif
#else
#  define IMG_API __attribute__((visibility("default")))
#endif

/* Entries Windows exports by ordinal only: the module definition file numbers them there, so
 * they must not also be exported by name. */
#if defined(_WIN32) && defined(VLMCORE_BUILD)
#  define IMG_ORDINAL_API
#else
#  define IMG_ORDINAL_API IMG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct CorePage* IMG_PAGE;
typedef struct CoreImage* IMG_IMAGE;

/* Pixel formats. */
#define IMG_PIXFMT_NONE 0u
#define IMG_PIXFMT_INDEXED1 1u
#define IMG_PIXFMT_INDEXED8 2u
#define IMG_PIXFMT_GRAY8 3u
#define IMG_PIXFMT_GRAYALPHA16 4u
#define IMG_PIXFMT_BGR24 5u
#define IMG_PIXFMT_BGRA32 6u
#define IMG_PIXFMT_VECTOR 0x8000u

/* Magic words of the records behind the handles. */
#define IMG_PAGE_MAGIC 0x50414745u  /* 'PAGE' */
#define IMG_IMAGE_MAGIC 0x58494D47u /* 'XIMG' */

/* Four-character ids: first character in the most significant byte. */
#define IMG_FOURCC(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
     ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))
#define IMG_PARAM_FMT 0x464D5420u  /* 'FMT ' */
#define IMG_PARAM_ITYP 0x49545950u /* 'ITYP' */
#define IMG_PARAM_DPIX 0x44504958u /* 'DPIX' */
#define IMG_PARAM_DPIY 0x44504959u /* 'DPIY' */
/* Set on a page whose file data was incomplete (its decode answered IMG_W_INCOMPLETE_DATA): how
   many of its rows the data did not hold in full; those rows are index 0 or black. */
#define IMG_PARAM_MISSING_ROWS 0x4D524F57u /* 'MROW' */

/* Value types of a page's format parameters. */
#define IMG_PARAMTYPE_STRING 2u
#define IMG_PARAMTYPE_LONG 4u
#define IMG_PARAMTYPE_DOUBLE 5u
#define IMG_PARAMTYPE_UNKNOWN 11u

/* Colour-argument flags: bits 0-1 choose how a colour becomes an index or gray level. */
#define IMG_COLOR_EXACT 0u   /* the highest palette entry equal to the colour */
#define IMG_COLOR_INDEX 1u   /* the low byte is the index or level */
#define IMG_COLOR_NEAREST 2u /* the nearest entry; gray pages take the luminance */
#define IMG_COLOR_APPEND 3u  /* as exact, appending the colour when the palette has room */
#define IMG_COLOR_ALPHA 4u   /* use the top byte as alpha where the page has alpha */

/* Bits of IMG_PageGetIntFlags. */
#define IMG_INTFLAG_WAITING 1u
#define IMG_INTFLAG_DC_IN_USE 2u
#define IMG_INTFLAG_LOCKED 4u

/* Entries that Windows exports by ordinal only (their names are exported on other platforms). */
/* Written from core/ordinal_list.h by cmake/status_lists.cmake down to the end mark. */
#define IMG_ORD_CreatePreviewPanel 191
#define IMG_ORD_PageMixAlphaWithBackground 193
#define IMG_ORD_ImageSaveToDSIO 194
#define IMG_ORD_PageStampMetafile 195
#define IMG_ORD_PageGetLockedDibSection 196
#define IMG_ORD_PageReleaseLockedDibSection 197
#define IMG_ORD_BuildCorrectionTable 198
#define IMG_ORD_CreateOpenDialogExW 200
#define IMG_ORD_PageCreateFromMemoryEx 201
#define IMG_ORD_PageIsInMemory 202
#define IMG_ORD_PageUnpremultiply 203
#define IMG_ORD_ImageLoadFromDSIO 204
/* End of the lines written from core/ordinal_list.h. */

/* ---- Status texts ---------------------------------------------------------------------- */
/* Null buffer and size 0: the size needed including the terminator (0: no text); negative:
 * not a valid status. */
IMG_API int32_t IMG_Err_FormatSeverity(IMG_RESULT status, char* buffer, uint32_t size);
IMG_API int32_t IMG_Err_FormatFacility(IMG_RESULT status, char* buffer, uint32_t size);
IMG_API int32_t IMG_Err_FormatErrorCode(IMG_RESULT status, char* buffer, uint32_t size);

/* ---- Handles, allocator, callbacks ---------------------------------------------------- */
IMG_API IMG_RESULT IMG_IsValidPageHandle(IMG_PAGE page);
IMG_API IMG_RESULT IMG_IsValidImageHandle(IMG_IMAGE image);
IMG_API void* VLM_Alloc(uint32_t size);
IMG_API void VLM_Free(void* block);
IMG_API IMG_RESULT IMG_PageSetCallback(IMG_PAGE page, IMG_CALLBACK callback, int64_t user);
IMG_API IMG_RESULT IMG_PageGetCallback(IMG_PAGE page, IMG_CALLBACK* callback, int64_t* user);

/* ---- Pixel storage --------------------------------------------------------------------- */
IMG_API IMG_RESULT IMG_PageLockBlock(IMG_PAGE page, const RECT* rect, uint32_t flags,
                                     DBitsData* bits);
IMG_API IMG_RESULT IMG_PageUnlockBlock(IMG_PAGE page, DBitsData* bits);
IMG_API IMG_RESULT IMG_PageSwapToDisk(IMG_PAGE page, uint32_t moveToCurrentFolder);
IMG_API IMG_RESULT IMG_PageUnSwapToMemory(IMG_PAGE page);
IMG_API IMG_RESULT IMG_PageSetSwapParamsA(IMG_PAGE page, const char* folder, uint32_t window,
                                          uint32_t threshold, uint32_t mode);
IMG_API IMG_RESULT IMG_PageSetSwapParamsW(IMG_PAGE page, const IMG_WCHAR* folder,
                                          uint32_t window, uint32_t threshold, uint32_t mode);
IMG_API IMG_RESULT IMG_SetDefaultSwapParamsA(const char* folder, uint32_t window,
                                             uint32_t threshold, uint32_t mode);
IMG_API IMG_RESULT IMG_SetDefaultSwapParamsW(const IMG_WCHAR* folder, uint32_t window,
                                             uint32_t threshold, uint32_t mode);
/* The limits on what one page described by file data may cost, for the whole process: a file
 * whose page goes beyond them fails to load with IMG_E_RESOURCE_LIMITS before any frame buffer
 * or swap file is made for it. Set limits->size first; the setter takes all three limits at once
 * and refuses a limit of 0 (read the limits, change what you need, set them). */
IMG_API IMG_RESULT IMG_GetResourceLimits(IMG_RESOURCE_LIMITS* limits);
IMG_API IMG_RESULT IMG_SetResourceLimits(const IMG_RESOURCE_LIMITS* limits);
/* Ordinal 202 on Windows. */
IMG_ORDINAL_API IMG_RESULT IMG_PageIsInMemory(IMG_PAGE page, uint32_t* inMemory);

/* ---- Pages ----------------------------------------------------------------------------- */
IMG_API IMG_RESULT IMG_PageCreateNew(uint32_t width, uint32_t height, uint32_t format,
                                     uint32_t colour, IMG_PAGE* page);
IMG_API IMG_RESULT IMG_PageDestroy(IMG_PAGE page);
IMG_API IMG_RESULT IMG_PageDecode(IMG_PAGE page);
IMG_API IMG_RESULT IMG_PageGetSize(IMG_PAGE page, uint32_t* width, uint32_t* height);
IMG_API IMG_RESULT IMG_PageGetFormat(IMG_PAGE page, uint32_t* format);
IMG_API IMG_RESULT IMG_PageGetIntFlags(IMG_PAGE page, uint32_t* flags);

/* ---- Page attributes, palette and pixels ----------------------------------------------- */
IMG_API uint32_t IMG_PageGetNameA(IMG_PAGE page, char* buffer, uint32_t size);
IMG_API uint32_t IMG_PageGetNameW(IMG_PAGE page, IMG_WCHAR* buffer, uint32_t size);
IMG_API IMG_RESULT IMG_PageSetNameA(IMG_PAGE page, const char* name);
IMG_API IMG_RESULT IMG_PageSetNameW(IMG_PAGE page, const IMG_WCHAR* name);
IMG_API IMG_RESULT IMG_PageGetBgColor(IMG_PAGE page, uint32_t* colour);
IMG_API IMG_RESULT IMG_PageSetBgColor(IMG_PAGE page, uint32_t colour);
IMG_API IMG_RESULT IMG_PageGetTransparentColor(IMG_PAGE page, uint32_t* colour);
IMG_API IMG_RESULT IMG_PageSetTransparentColor(IMG_PAGE page, uint32_t colour);
IMG_API IMG_RESULT IMG_PageGetDPI(IMG_PAGE page, uint32_t* x, uint32_t* y);
IMG_API IMG_RESULT IMG_PageSetDPI(IMG_PAGE page, uint32_t x, uint32_t y);
IMG_API IMG_RESULT IMG_PageGetPalette(IMG_PAGE page, RGBQUAD* entries, uint32_t* count);
IMG_API IMG_RESULT IMG_PageSetPalette(IMG_PAGE page, const RGBQUAD* entries, uint32_t count);
IMG_API IMG_RESULT IMG_PageGetPaletteItem(IMG_PAGE page, uint32_t* entry, uint8_t index);
IMG_API IMG_RESULT IMG_PageSetPaletteItem(IMG_PAGE page, const uint32_t* entry, uint8_t index);
IMG_API IMG_RESULT IMG_PageGetPixel(IMG_PAGE page, uint32_t x, uint32_t y, uint32_t* colour);
IMG_API IMG_RESULT IMG_PageSetPixel(IMG_PAGE page, uint32_t x, uint32_t y, uint32_t colour,
                                    uint32_t flags);
IMG_API IMG_RESULT IMG_PageGetPixelIndex(IMG_PAGE page, uint32_t x, uint32_t y,
                                         uint32_t* index);
IMG_API IMG_RESULT IMG_PageSetPixelIndex(IMG_PAGE page, uint32_t x, uint32_t y, uint8_t index);

/* ---- Images: ordered lists of pages ---------------------------------------------------- */
IMG_API IMG_RESULT IMG_ImageCreateEmpty(IMG_IMAGE* image);
IMG_API IMG_RESULT IMG_ImageDestroy(IMG_IMAGE image);
IMG_API IMG_RESULT IMG_ImageGetPagesCount(IMG_IMAGE image, uint32_t* count);
IMG_API IMG_RESULT IMG_ImageGetPage(IMG_IMAGE image, int32_t index, IMG_PAGE* page);
/* index -1 appends. The page then belongs to the image. */
IMG_API IMG_RESULT IMG_ImageInsertPage(IMG_IMAGE image, int32_t index, IMG_PAGE page);
/* The page leaves the image and belongs to the caller again. */
IMG_API IMG_RESULT IMG_ImageRemovePage(IMG_IMAGE image, int32_t index, IMG_PAGE* page);
IMG_API IMG_RESULT IMG_ImageDeletePage(IMG_IMAGE image, int32_t index);
IMG_API IMG_RESULT IMG_ImageSwapPages(IMG_IMAGE image, int32_t index1, int32_t index2);
/* *index: the page's position; -1 when another image owns it; -2 when no image does. */
IMG_API IMG_RESULT IMG_ImageFindPageIndex(IMG_IMAGE image, IMG_PAGE page, int32_t* index);
IMG_API IMG_RESULT IMG_ImageCloseFileData(IMG_IMAGE image);
IMG_API IMG_RESULT IMG_ImageSetCallback(IMG_IMAGE image, IMG_CALLBACK callback, int64_t user);

/* ---- Placing, cloning and page copies ------------------------------------------------- */
/* Flags of IMG_PagePlace. */
#define IMG_PLACE_APPROXIMATE 2u /* indexed destinations: colours that no longer fit take their nearest entry */
#define IMG_PLACE_USE_ALPHA 4u   /* gray+alpha and 32-bit sources are mixed through their alpha */

/* Copies the source area starting at (srcX, srcY) onto rect of dst, converting formats on the
 * way; clipped to both pages. Either page may be a pointer to a format number instead: the call
 * then only answers whether the pair works (0), or writes the formats it needs there and
 * returns IMG_W_CONVERSION_NEEDED. Origins of 2^31 and above count as negative: invalid. */
IMG_API IMG_RESULT IMG_PagePlace(IMG_PAGE dst, const RECT* rect, IMG_PAGE src, uint32_t srcX, uint32_t srcY,
                                 uint32_t flags);
/* A new page holding rect of page (null: all of it); rect is not clipped. */
IMG_API IMG_RESULT IMG_PageClone(IMG_PAGE page, IMG_PAGE* copy, const RECT* rect);
/* Inserts a whole copy of page at index (-1 appends); page itself is only read. */
IMG_API IMG_RESULT IMG_ImageInsertPageCopy(IMG_IMAGE image, int32_t index, IMG_PAGE page);
/* 32-bit pages: every pixel's colour mixed with the page's background colour by its alpha
 * (alpha kept); other formats are left as they are. Ordinal 193 on Windows. */
IMG_ORDINAL_API IMG_RESULT IMG_PageMixAlphaWithBackground(IMG_PAGE page);
/* 32-bit pages only: premultiplied colours back to straight ones. Ordinal 203 on Windows. */
IMG_ORDINAL_API IMG_RESULT IMG_PageUnpremultiply(IMG_PAGE page);

/* ---- Blending and alpha placing ------------------------------------------------------- */
/* Blend modes of IMG_PageBlend: each destination byte d (alpha bytes too) with the source byte s. */
#define IMG_BLEND_COPY 0u         /* s: plain placing */
#define IMG_BLEND_MULTIPLY 1u     /* (d s + 63) / 255 */
#define IMG_BLEND_SCREEN 2u       /* 255 - ((255 - d)(255 - s) + 63) / 255 */
#define IMG_BLEND_DARKEN 3u       /* min(d, s) */
#define IMG_BLEND_COLOR_DODGE 4u  /* 255 where s is 255, else min(255, 255 d / (255 - s)) */
#define IMG_BLEND_COLOR_BURN 5u   /* 0 where s is 0, else max(0, 255 - 255 (255 - d) / s) */
#define IMG_BLEND_EXCLUSION 6u    /* d + s - 2 d s / 255 */
#define IMG_BLEND_OVERLAY 7u      /* screen-like where d >= 128, multiply-like below */
#define IMG_BLEND_HARD_LIGHT 8u   /* the same, chosen by s */
#define IMG_BLEND_SOFT_LIGHT 9u
#define IMG_BLEND_XOR 10u

/* Blends the source area starting at (srcX, srcY) into rect of dst (required) in the mode;
 * both pages of one format, 8-bit gray, gray+alpha, 24- or 32-bit; clipped to both pages. Modes
 * above 10 are IMG_E_NOT_IMPLEMENTED. The last argument is reserved. Format queries as for
 * IMG_PagePlace. */
IMG_API IMG_RESULT IMG_PageBlend(IMG_PAGE dst, const RECT* rect, IMG_PAGE src, uint32_t srcX, uint32_t srcY,
                                 uint32_t mode, uint32_t reserved);

/* Flag of IMG_PageAlphaPlace: gray+alpha and 32-bit sources onto another format scale the
 * opacity by their own alpha, pixel by pixel. */
#define IMG_ALPHA_USE_SOURCE 4u

/* Mixes the source area starting at (srcX, srcY) onto rect of dst (null: all of it) with the
 * opacity (0: the source is invisible, 255: opaque), clipped to both pages. Gray, gray+alpha,
 * 24- and 32-bit destinations; sources of those formats or 8-bit indexed. Format queries as for
 * IMG_PagePlace. */
IMG_API IMG_RESULT IMG_PageAlphaPlace(IMG_PAGE dst, const RECT* rect, IMG_PAGE src, uint32_t srcX, uint32_t srcY,
                                      uint8_t opacity, uint32_t flags);

/* ---- Channels ------------------------------------------------------------------------ */
/* Channel ids name bytes of a pixel: 0 blue, 1 green, 2 red, 3 alpha (gray pages: 0 the level,
 * 3 the alpha of gray+alpha pixels; indexed pages: the bytes of the pixel's palette entry). An id
 * above 3 is IMG_E_INVALID_ARG. Every channel export takes a pointer to a format number in place
 * of a page (a format query). */
/* *value (optional): the channel's byte of pixel (x, y); 255 for a point outside the page, which
 * is not an error. */
IMG_API IMG_RESULT IMG_PageGetChannel(IMG_PAGE page, int32_t x, int32_t y, uint32_t channel, uint32_t* value);
/* Writes one byte of a gray, gray+alpha, 24- or 32-bit pixel; a point outside is left alone. */
IMG_API IMG_RESULT IMG_PageSetChannel(IMG_PAGE page, int32_t x, int32_t y, uint32_t channel, uint8_t value);
/* Sets the channel of every pixel in rect (null: the page), clipped to the page. Indexed pages
 * change the bytes of their palette entries and take only the whole page (null, or a rect equal to
 * the page). */
IMG_API IMG_RESULT IMG_PageFillChannel(IMG_PAGE page, const RECT* rect, uint32_t channel, uint8_t value);
/* Copies srcChannel of src, from srcOrigin (x, y; null: 0, 0), into dstChannel of rect of dst
 * (null: all of dst), clipped to both pages as IMG_PagePlace clips; a negative origin moves the
 * area's edge in by as much. Indexed sources give their entries' bytes, 1-bit ones too. */
IMG_API IMG_RESULT IMG_PageCopyChannel(IMG_PAGE dst, uint32_t dstChannel, IMG_PAGE src, uint32_t srcChannel,
                                       const RECT* rect, const int32_t* srcOrigin);
/* Swap modes: the new (byte 0, byte 1, byte 2) of every pixel or palette entry. */
#define IMG_SWAP_NONE 0u /* (b0, b1, b2) */
#define IMG_SWAP_021 1u  /* (b0, b2, b1) */
#define IMG_SWAP_210 2u  /* (b2, b1, b0): BGR to RGB */
#define IMG_SWAP_201 3u  /* (b2, b0, b1) */
#define IMG_SWAP_102 4u  /* (b1, b0, b2) */
#define IMG_SWAP_120 5u  /* (b1, b2, b0) */
/* Permutes the colour channels (alpha untouched); gray pages stay as they are. */
IMG_API IMG_RESULT IMG_PageSwapChannels(IMG_PAGE page, uint32_t mode);
/* Colour models of IMG_PageSplit3, with the planes each gives. */
#define IMG_SPLIT_RGB 0u   /* R, G, B */
#define IMG_SPLIT_HLS 1u   /* hue (0..360 as 0..255), lightness, saturation */
#define IMG_SPLIT_YCBCR 2u /* Y, Cb, Cr */
#define IMG_SPLIT_YIQ 3u   /* Y, I, Q (I and Q offset by 128) */
#define IMG_SPLIT_XYZ 4u   /* X, Y, Z */
/* Three new gray pages of the page's size holding the planes of model mode; any of the outputs
 * may be null (not all three), and only the others are made. On failure none is left. */
IMG_API IMG_RESULT IMG_PageSplit3(IMG_PAGE page, IMG_PAGE* plane1, IMG_PAGE* plane2, IMG_PAGE* plane3,
                                  uint32_t mode);

/* ---- Tiling ---------------------------------------------------------------------------- */
/* Fills dstRect of dst (null: all of it) with repeated copies of tileRect of src (null: all of
 * it), each clipped to its page, converting formats as IMG_PagePlace does; flags
 * IMG_PLACE_USE_ALPHA mixes gray+alpha and 32-bit tiles through their alpha (a 32-bit tile onto a
 * 32-bit page mixes each byte by the tile's alpha instead of compositing over). offset (null:
 * 0, 0) points to x, y: the tile pixel at the rectangle's corner is (x mod tile width, y mod
 * tile height), a component of 0 or less counting as 0. Gray and colour destinations only;
 * either page may be a pointer to a format number instead (a format query, as IMG_PagePlace).
 * A tile taken from dst itself is read as it was before the call. */
IMG_API IMG_RESULT IMG_PageTile(IMG_PAGE dst, const RECT* dstRect, IMG_PAGE src, const RECT* tileRect,
                                const int32_t* offset, uint32_t flags);
/* The same with every byte of the tile (alpha included; the palette's colours for indexed
 * tiles) first scaled by opacity / 255: without IMG_PLACE_USE_ALPHA, opacity 0 tiles black (and
 * transparent); 255 is IMG_PageTile. The source page is not changed. */
IMG_API IMG_RESULT IMG_PageAlphaTile(IMG_PAGE dst, const RECT* dstRect, IMG_PAGE src, const RECT* tileRect,
                                     const int32_t* offset, uint8_t opacity, uint32_t flags);

/* ---- Tone tables ---------------------------------------------------------------------- */
/* Fills table[256] from brightness (-255..255), contrast (0..2) and gamma (0.125..8).
 * Ordinal 198 on Windows. */
IMG_ORDINAL_API IMG_RESULT IMG_BuildCorrectionTable(double brightness, double contrast, double gamma,
                                                    uint8_t* table);

/* ---- Tone curves ----------------------------------------------------------------------- */
/* Each changes the pixels inside rect (null: the whole page; clipped to it) of formats 3 to 6, or
 * the palette of formats 1 and 2, which only take a null rect or exactly the page
 * (IMG_E_INVALID_PAGE_FORMAT otherwise). Colour arguments come red, green, blue; gray pages
 * follow the blue one. Alpha never changes. A stop request from the progress callback ends the
 * table-based ones with IMG_E_CANCELLED, the rows done so far staying changed. The page may be a
 * pointer to a format number (a format query). */
/* Adds the offsets (-255..255) to the levels. */
IMG_API IMG_RESULT IMG_PageBrightness(IMG_PAGE page, double red, double green, double blue, const RECT* rect);
/* Scales the levels around 127.5 (0..2; 0 makes every level 128). */
IMG_API IMG_RESULT IMG_PageContrast(IMG_PAGE page, double red, double green, double blue, const RECT* rect);
/* level = 255 (level / 255)^(1 / gamma), gamma limited to 0.125..8; NaN is IMG_E_INVALID_ARG. */
IMG_API IMG_RESULT IMG_PageGammaCorrection(IMG_PAGE page, double red, double green, double blue, const RECT* rect);
/* Gamma, then contrast, then brightness per channel, as IMG_BuildCorrectionTable builds them. */
IMG_API IMG_RESULT IMG_PageCorrection(IMG_PAGE page, double brightnessRed, double brightnessGreen,
                                      double brightnessBlue, double contrastRed, double contrastGreen,
                                      double contrastBlue, double gammaRed, double gammaGreen, double gammaBlue,
                                      const RECT* rect);
/* The caller's 256-byte tables for bytes 0, 1, 2 of each pixel (blue, green, red; gray pages use
 * table0 alone); a null table leaves its byte as it is. */
IMG_API IMG_RESULT IMG_PageFilterTable(IMG_PAGE page, const RECT* rect, const uint8_t* table0,
                                       const uint8_t* table1, const uint8_t* table2);
/* Adds the shifts (-255..255) to each channel, limited to 0..255. */
IMG_API IMG_RESULT IMG_PageColorBalance(IMG_PAGE page, const RECT* rect, int32_t red, int32_t green, int32_t blue);
/* Stretches each channel's levels in rect over 0..255; a page whose channels all start at 0 and
 * one of which reaches 255 is left as it is. */
IMG_API IMG_RESULT IMG_PageAutoContrast(IMG_PAGE page, const RECT* rect);
/* Turns the hue by hue degrees (any turn: beyond 240 either way it is taken reduced to -180..180)
 * and moves lightness and saturation (-1..1: toward 0 below zero, toward full above it). 24-bit,
 * 32-bit and indexed pages; ticks cannot stop it. Values that are not finite in single precision
 * are IMG_E_INVALID_ARG. */
IMG_API IMG_RESULT IMG_PageAdjustHLS(IMG_PAGE page, const RECT* rect, double hue, double lightness, double saturation);

/* ---- Histograms and colour counts -------------------------------------------------------- */
/* Each array given (256 counters; at least one must be) receives
 * the counts of red, green, blue or luminance (306 R + 601 G + 117 B) >> 10 of the pixels in
 * rect (null: the whole page). Indexed pages count their palette colours, gray pages their level
 * in all four. The arrays are written even when a stop request ends the scan (IMG_E_CANCELLED). */
IMG_API IMG_RESULT IMG_PageGetHistogramm(IMG_PAGE page, const RECT* rect, uint32_t* red, uint32_t* green,
                                         uint32_t* blue, uint32_t* luminance);
/* The number of distinct values in rect (null: the whole page): indices on indexed pages, levels
 * on gray ones, (R, G, B) on colour ones (alpha ignored). */
IMG_API IMG_RESULT IMG_PageCountColors(IMG_PAGE page, const RECT* rect, uint32_t* count);

/* ---- Fill, invert and replace colour -------------------------------------------------- */
/* Channels: 0 blue, 1 green, 2 red, 3 alpha (on gray pages 0 is the level; on gray+alpha pages
 * 0 the level and 3 alpha; on indexed pages the bytes of the palette entries). Rectangles are
 * clipped to the page (null: all of it); an empty overlap is success with nothing done. */
/* flags & 3: the colour-argument rule (IMG_COLOR_*); IMG_COLOR_ALPHA also writes the colour's
 * alpha on pages with alpha (otherwise pixels keep theirs). */
IMG_API IMG_RESULT IMG_PageFill(IMG_PAGE page, const RECT* rect, uint32_t colour, uint32_t flags);
/* Indexed pages invert their palette and take no rectangle; others every colour byte, alpha kept. */
IMG_API IMG_RESULT IMG_PageInvert(IMG_PAGE page, const RECT* rect);
/* Indexed pages invert that byte of the palette (the rectangle plays no part). */
IMG_API IMG_RESULT IMG_PageInvertChannel(IMG_PAGE page, uint32_t channel, const RECT* rect);
/* Pixels of oldColour become newColour; flags as for IMG_PageFill, where IMG_COLOR_ALPHA makes
 * alpha part of the match too. Indexed pages replace indices over the whole page only. */
IMG_API IMG_RESULT IMG_PageReplaceColor(IMG_PAGE page, uint32_t oldColour, uint32_t newColour, const RECT* rect,
                                        uint32_t flags);

/* ---- Mosaic and noise ------------------------------------------------------------------- */
#define IMG_MOSAIC_SAMPLE 0u  /* any value but IMG_MOSAIC_AVERAGE */
#define IMG_MOSAIC_AVERAGE 1u
/* Blocks of blockWidth x blockHeight from (0, 0) each take one value: the block's sample pixel
 * (about its middle; every format) or its rounded average (formats 3 to 6). 0 or 1 x 1: nothing. */
IMG_API IMG_RESULT IMG_PageFilterMosaic(IMG_PAGE page, uint32_t blockWidth, uint32_t blockHeight, uint32_t mode);
#define IMG_NOISE_SAME_FOR_CHANNELS 1u
/* Adds trunc((r / 32767 - 0.5) * amount) (amount read as signed) to each colour byte of rect
 * (formats 3 to 6, alpha kept), r from a generator of the calling thread's own that starts at 1
 * on every thread, so that a sequence of calls gives the same pixels on every platform. */
IMG_API IMG_RESULT IMG_PageFilterNoise(IMG_PAGE page, const RECT* rect, uint32_t amount, uint32_t flags);

/* ---- Pixel-format conversion and colour reduction -------------------------------------- */
/* Converts the whole page to format 1..6; indexed targets get an optimised palette and error
 * diffusion. Vector pages are rendered first. */
IMG_API IMG_RESULT IMG_PageConvertToFormat(IMG_PAGE page, uint32_t format);
/* Indexed pages become format 3; 24/32-bit pixels inside rect (null: all) get B = G = R = Y in
 * place; gray pages stay as they are. */
IMG_API IMG_RESULT IMG_PageToGrayscale(IMG_PAGE page, const RECT* rect);
/* isGray may be null. */
IMG_API IMG_RESULT IMG_PageIsGrayscale(IMG_PAGE page, uint32_t* isGray);
/* colors 2..256 (more is taken as 256; 2 gives a 1-bit page); palette (colors entries) null:
 * the library builds one; dither 1: error diffusion, otherwise nearest colour. */
IMG_API IMG_RESULT IMG_PageReduceColors(IMG_PAGE page, uint32_t colors, const RGBQUAD* palette,
                                        uint32_t dither);
/* 8-bit indexed pages: drops unused and repeated palette entries, renumbering the pixels. */
IMG_API IMG_RESULT IMG_PageOptimizePalette(IMG_PAGE page);

/* ---- Scaling --------------------------------------------------------------------------- */
/* Methods of the scaling exports. */
#define IMG_SCALE_NEAREST 0u
#define IMG_SCALE_AREA 1u    /* area averaging */
#define IMG_SCALE_BSPLINE 2u /* cubic B-spline over 4 x 4 source pixels */

/* Resizes the whole page to width x height. Nearest neighbour works on every format; the other
 * methods on gray and colour pages. Vector pages are given the new size by their format. The
 * page may be a pointer to a format number instead (a format query). */
IMG_API IMG_RESULT IMG_PageScale(IMG_PAGE page, uint32_t width, uint32_t height, uint32_t method);
/* Resamples sourceRect of source (null: all of it) into destRect of destination (null: all of
 * it), converting formats on the way; the destination keeps its format and palette. Either page
 * may be a pointer to a format number (a format query). */
IMG_API IMG_RESULT IMG_PageScaleFrom(IMG_PAGE destination, const RECT* destRect, IMG_PAGE source,
                                     const RECT* sourceRect, uint32_t method);
/* The same with the source rectangle in fractional pixel coordinates. */
IMG_API IMG_RESULT IMG_PageScaleFromF(IMG_PAGE destination, const RECT* destRect, IMG_PAGE source, double left,
                                      double top, double right, double bottom, uint32_t method);

/* ---- Geometry: quarter turns, flips, free rotation and shear ---------------------------- */
/* code 0: 90 degrees counter-clockwise, 1: 180 degrees, 2: 90 degrees clockwise; lossless. */
IMG_API IMG_RESULT IMG_PageRotate(IMG_PAGE page, uint32_t code);
/* direction 0: every row mirrored; any other value: the page turned upside down. */
IMG_API IMG_RESULT IMG_PageFlip(IMG_PAGE page, uint32_t direction);
/* Turns the page by angle degrees (positive: counter-clockwise as shown) into a page large enough
 * for all of it, the uncovered area in colour (R in the low byte; flags & 3 the colour-argument
 * mode for indexed and gray pages, flags & 4 the top byte as the fill's alpha). interpolation 0:
 * nearest neighbour, 1: bilinear. Multiples of 90 degrees go to IMG_PageRotate. */
IMG_API IMG_RESULT IMG_PageFreeRotate(IMG_PAGE page, double angle, uint32_t colour, uint32_t interpolation,
                                      uint32_t flags);
/* Shears by angle (-45..45 degrees): vertical 0 shifts rows sideways, otherwise columns up and
 * down; interpolation 1 blends sub-pixel shifts. Colour and flags as IMG_PageFreeRotate. */
IMG_API IMG_RESULT IMG_PageShear(IMG_PAGE page, double angle, uint32_t vertical, uint32_t colour,
                                 uint32_t interpolation, uint32_t flags);
/* Straightens a page whose text lines are tilted (up to about 30 degrees either way): finds the
 * tilt on a gray copy and turns the page back by it, growing the canvas. Colour, interpolation
 * and flags as IMG_PageFreeRotate; a page with no tilt found is left as it is. */
IMG_API IMG_RESULT IMG_PageDeskew(IMG_PAGE page, uint32_t colour, uint32_t interpolation, uint32_t flags);
/* The tilt IMG_PageDeskew finds (degrees, positive when the lines rise to the right; 0.0 for none),
 * without turning the page: turning it by the negated angle with IMG_PageFreeRotate is what
 * IMG_PageDeskew does. */
IMG_API IMG_RESULT IMG_PageFindSkewAngle(IMG_PAGE page, double* angle);

/* ---- Geometry: crop and content box ------------------------------------------------------ */
/* Cuts the page down to rect clipped to the page (null: nothing done); an empty overlap is
 * IMG_E_INVALID_ARG. */
IMG_API IMG_RESULT IMG_PageCrop(IMG_PAGE page, const RECT* rect);
/* The smallest rectangle holding every pixel that differs from the background (the whole page
 * when none does). Colour has R in the low byte; on indexed and gray pages flags bit 0 makes it
 * the index (level), bit 1 takes the nearest palette entry, neither the exact one. */
IMG_API IMG_RESULT IMG_PageFindCropBox(IMG_PAGE page, RECT* box, uint32_t colour, uint32_t flags);

/* ---- Filters: convolution ------------------------------------------------------------------ */
/* A square kernel of integer coefficients: size n (1..15), n * n coefficients row by row, each
 * pixel's weighted sum divided by divisor (truncating toward zero), bias added, the result kept
 * within 0..255. Tap (row, column) weighs the neighbour (column - h, row - h) with
 * h = (n + 1) / 2 - 1, so even sizes reach one pixel further right and down. 20 bytes. */
#pragma pack(push, 4)
typedef struct IMG_FILTER_MATRIX {
    uint32_t size;
    int32_t divisor;
    int32_t bias;
    const int32_t* coefficients;
} IMG_FILTER_MATRIX;
#pragma pack(pop)

/* Filter the alpha channel too (gray-alpha and 32-bit pages); otherwise alpha is kept. */
#define IMG_FILTER_ALPHA 4u

/* Kernels of IMG_PageFilterStdMatrix. */
#define IMG_STDMATRIX_BOX_BLUR 0u
#define IMG_STDMATRIX_GAUSSIAN_BLUR 1u
#define IMG_STDMATRIX_SHARPEN 2u
#define IMG_STDMATRIX_SHARPEN_MORE 3u
#define IMG_STDMATRIX_DIAGONAL_EDGES 4u
#define IMG_STDMATRIX_EDGES4 5u
#define IMG_STDMATRIX_EDGES8 6u
#define IMG_STDMATRIX_SECOND_DIFFERENCES 7u
#define IMG_STDMATRIX_EMBOSS 8u

/* Convolves gray, gray-alpha, 24-bit and 32-bit pages with matrix (borders see the edge pixels
 * repeated); the page may be a pointer to a format number (a format query). Sums that could
 * leave 32 bits and kernels of zeros only are IMG_E_INVALID_ARG. */
IMG_API IMG_RESULT IMG_PageFilterMatrix(IMG_PAGE page, const IMG_FILTER_MATRIX* matrix, uint32_t flags);
/* One of the nine built-in 3 x 3 kernels (IMG_STDMATRIX_*), alpha kept. */
IMG_API IMG_RESULT IMG_PageFilterStdMatrix(IMG_PAGE page, uint32_t index);

/* ---- Raster operations ----------------------------------------------------------------- */
/* On 32-bit destinations IMG_PageRop3 stores all four bytes of each result; without it alpha
 * stays as it was. */
#define ROP_WRITE_ALPHA 4u
/* Combines rect of the destination (null: all of it) with the source page read from (srcX, srcY)
 * and the pattern page read from (patX, patY) through the ternary raster operation rop (the
 * low byte of the Windows ROP3 codes: 0xCC copies the source, 0xF0 the pattern, 0x66 is source
 * XOR destination). A null source or pattern is the solid srcColor or patColor (R in the low
 * byte, alpha on top). The area shrinks to what the source and pattern cover; an empty one is
 * IMG_E_INVALID_ARG. Destinations are 24- or 32-bit; any page argument may be a pointer to a
 * format number (a format query). */
IMG_API IMG_RESULT IMG_PageRop3(IMG_PAGE dst, const RECT* rect, IMG_PAGE src, uint32_t srcX, uint32_t srcY,
                                uint32_t srcColor, IMG_PAGE pattern, uint32_t patX, uint32_t patY,
                                uint32_t patColor, uint8_t rop, uint32_t flags);

/* ---- Filters: median, despeckle, dust and scratch ------------------------------------------ */
/* Flags of the rank filters: the alpha byte of gray+alpha and 32-bit pixels is filtered too
 * (otherwise it is left as it is). */
#define IMG_RANK_FILTER_ALPHA 4u
/* Replaces every channel value of gray, gray+alpha, 24- and 32-bit pages by the rank value of the
 * (2 radius + 1)^2 window around it, borders repeated: the value one below the middle (the 4th
 * smallest of 9). radius 1..32767. The page may be a pointer to a format number (a format query);
 * indexed pages are refused (the query suggests 24-bit pixels). */
IMG_API IMG_RESULT IMG_PageFilterMedian(IMG_PAGE page, uint32_t radius, uint32_t flags);
/* The 3 x 3 rank value replaces only the values that differ from it by more than 32. */
IMG_API IMG_RESULT IMG_PageFilterDespeckle(IMG_PAGE page, uint32_t flags);
/* The rank value of the radius's window replaces only the values that differ from it by more than
 * threshold (255: nothing changes). */
IMG_API IMG_RESULT IMG_PageFilterDustScratch(IMG_PAGE page, uint32_t radius, uint8_t threshold, uint32_t flags);

/* ---- Format parameters ----------------------------------------------------------------- */
IMG_API IMG_RESULT IMG_PageGetFormatLongParameter(IMG_PAGE page, uint32_t id, uint32_t* value);
IMG_API IMG_RESULT IMG_PageSetFormatLongParameter(IMG_PAGE page, uint32_t id, uint32_t value);
IMG_API IMG_RESULT IMG_PageGetFormatDoubleParameter(IMG_PAGE page, uint32_t id, double* value);
IMG_API IMG_RESULT IMG_PageSetFormatDoubleParameter(IMG_PAGE page, uint32_t id, double value);
/* Characters placed (or needed, with a null buffer), or a negative status. */
IMG_API uint32_t IMG_PageGetFormatStringParameterW(IMG_PAGE page, uint32_t id,
                                                   IMG_WCHAR* buffer, uint32_t size);
IMG_API IMG_RESULT IMG_PageSetFormatStringParameterW(IMG_PAGE page, uint32_t id,
                                                     const IMG_WCHAR* text);
/* Bytes copied (or the block size, with a null buffer), or a negative status. */
IMG_API uint32_t IMG_PageGetFormatUnknownParameter(IMG_PAGE page, uint32_t id, void* buffer,
                                                   uint32_t size);
IMG_API IMG_RESULT IMG_PageSetFormatUnknownParameter(IMG_PAGE page, uint32_t id,
                                                     const void* data, uint32_t size);
IMG_API IMG_RESULT IMG_PageClearFormatParams(IMG_PAGE page);
IMG_API IMG_RESULT IMG_PageCopyFormatParams(IMG_PAGE target, IMG_PAGE source);
IMG_API IMG_RESULT IMG_PageClearFormatParameterValue(IMG_PAGE page, uint32_t id);
IMG_API IMG_RESULT IMG_PageGetFormatParamsCount(IMG_PAGE page, uint32_t* count);
IMG_API IMG_RESULT IMG_PageGetFormatParamTypeID(IMG_PAGE page, uint32_t index, uint32_t* type,
                                                uint32_t* id);
IMG_API IMG_RESULT IMG_PageGetFormatParamType(IMG_PAGE page, uint32_t id, uint32_t* type);

/* Parameter descriptions of the formats (filled by the format registry). */
#pragma pack(push, 1)
typedef struct FormatParameter {
    uint32_t id;
    uint32_t choiceCount;
    uint32_t type; /* description type 1..10 */
    const void* defaultValue;
    const void* choices;
    const IMG_WCHAR* name;
} FormatParameter;
typedef struct FormatChoiceNamed { /* type 8 */
    uint32_t value;
    const IMG_WCHAR* name;
} FormatChoiceNamed;
typedef struct FormatChoiceSub { /* type 9 */
    uint32_t value;
    uint32_t subCount;
    const FormatParameter* sub;
} FormatChoiceSub;
typedef struct FormatChoiceNamedSub { /* type 10 */
    uint32_t value;
    uint32_t subCount;
    const FormatParameter* sub;
    const IMG_WCHAR* name;
} FormatChoiceNamedSub;
typedef struct FormatParameterList {
    uint32_t count;
    FormatParameter entries[1]; /* count entries follow */
} FormatParameterList;
#pragma pack(pop)

#define IMG_PDESC_U8 1u
#define IMG_PDESC_TEXT 2u
#define IMG_PDESC_U16 3u
#define IMG_PDESC_U32 4u
#define IMG_PDESC_F64 5u
#define IMG_PDESC_I32_RANGES 6u
#define IMG_PDESC_F64_RANGES 7u
#define IMG_PDESC_NAMED 8u
#define IMG_PDESC_SUB 9u
#define IMG_PDESC_NAMED_SUB 10u


/* ---- Formats, loading and decoding ----------------------------------------------------- */
#ifdef __cplusplus
class DSIO;
#else
typedef struct DSIO DSIO;
#endif

/* Capability flags of a format (IMG_GetFormatFlags). */
#define IMG_FORMAT_READ 0x10u
#define IMG_FORMAT_WRITE 0x20u
#define IMG_FORMAT_VECTOR 0x100u
#define IMG_FORMAT_DELETE_PAGES 0x100000u
#define IMG_FORMAT_MOVE_PAGES 0x200000u
#define IMG_FORMAT_INSERT_PAGES 0x400000u
#define IMG_FORMAT_MULTIPAGE 0x800000u

/* Load flags: decode pages later, one by one, on demand. */
#define IMG_LOAD_DEFERRED 1u

IMG_API uint32_t IMG_GetSupportedFormatsCount(void);
IMG_API IMG_RESULT IMG_GetFormatID(uint32_t index, uint32_t* id);
IMG_API IMG_RESULT IMG_GetFormatFlags(uint32_t index, uint32_t* flags);
/* Characters copied including the terminator (the text is cut to size), or needed with a null
 * buffer or a size below 1; a negative status for an unknown index. */
IMG_API uint32_t IMG_GetFormatNameW(uint32_t index, IMG_WCHAR* buffer, int32_t size);
IMG_API uint32_t IMG_GetFormatExtensionsW(uint32_t index, IMG_WCHAR* buffer, int32_t size);
IMG_API uint32_t IMG_GetFormatDescriptionW(uint32_t index, IMG_WCHAR* buffer, int32_t size);
IMG_API uint32_t IMG_GetFormatMIMEtypeW(uint32_t index, IMG_WCHAR* buffer, int32_t size);
IMG_API uint32_t IMG_GetFormatNameA(uint32_t index, char* buffer, int32_t size);
IMG_API uint32_t IMG_GetFormatExtensionsA(uint32_t index, char* buffer, int32_t size);
IMG_API uint32_t IMG_GetFormatDescriptionA(uint32_t index, char* buffer, int32_t size);
IMG_API uint32_t IMG_GetFormatMIMEtypeA(uint32_t index, char* buffer, int32_t size);
/* Null buffer: the bytes needed; otherwise the description is copied into buffer. */
IMG_API int32_t IMG_GetFormatOpenParams(uint32_t index, FormatParameterList* buffer, uint32_t size);
IMG_API int32_t IMG_GetFormatSaveParams(uint32_t index, FormatParameterList* buffer, uint32_t size);
IMG_API IMG_RESULT IMG_PageFillDefaultFormatParams(IMG_PAGE page, uint32_t formatIndex);
IMG_API IMG_RESULT IMG_PageCorrectFormatParams(IMG_PAGE page, uint32_t formatIndex);

/* Each returns the loaded format's index (0 and up) or a status. */
IMG_API IMG_RESULT IMG_ImageLoadA(IMG_IMAGE image, const char* path, uint32_t flags);
IMG_API IMG_RESULT IMG_ImageLoadW(IMG_IMAGE image, const IMG_WCHAR* path, uint32_t flags);
IMG_API IMG_RESULT IMG_ImageLoadFromMemory(IMG_IMAGE image, const void* data, uint32_t size);
#if defined(_WIN32)
struct IStream;
IMG_API IMG_RESULT IMG_ImageLoadFromIStream(IMG_IMAGE image, struct IStream* stream, uint32_t flags);
#endif
/* The image takes the stream over. Ordinal 204 on Windows. */
IMG_ORDINAL_API IMG_RESULT IMG_ImageLoadFromDSIO(IMG_IMAGE image, DSIO* stream, uint32_t flags);
/* The image's last decode status after decoding the page at index. */
IMG_API IMG_RESULT IMG_ImageDecodePage(IMG_IMAGE image, int32_t index);

/* ---- Saving and editing pages inside files --------------------------------------------- */
/* Creation modes of the save exports: the system's creation dispositions. */
#define IMG_CREATE_NEW 1u         /* a new file only; a failed save removes it again */
#define IMG_CREATE_ALWAYS 2u      /* create or replace */
#define IMG_OPEN_EXISTING 3u
#define IMG_OPEN_ALWAYS 4u
#define IMG_TRUNCATE_EXISTING 5u
/* Every page names its target format in 'FMT ' and its options in the format's parameters. */
IMG_API IMG_RESULT IMG_ImageSaveToFileA(IMG_IMAGE image, const char* path, uint32_t creation);
IMG_API IMG_RESULT IMG_ImageSaveToFileW(IMG_IMAGE image, const IMG_WCHAR* path, uint32_t creation);
/* The caller keeps the stream; writing starts at its position. Ordinal 194 on Windows. */
IMG_ORDINAL_API IMG_RESULT IMG_ImageSaveToDSIO(IMG_IMAGE image, DSIO* stream);
/* An empty (or new) file receives a normal save; otherwise the file's own format inserts. */
IMG_API IMG_RESULT IMG_ImageInsertPagesToFileA(IMG_IMAGE image, const char* path, uint32_t position);
IMG_API IMG_RESULT IMG_ImageInsertPagesToFileW(IMG_IMAGE image, const IMG_WCHAR* path, uint32_t position);
/* The page arguments go unchanged to the file's format. */
IMG_API IMG_RESULT IMG_ImageDeletePagesInFileA(const char* path, uint32_t page, uint32_t count,
                                               IMG_CALLBACK callback, int64_t user);
IMG_API IMG_RESULT IMG_ImageDeletePagesInFileW(const IMG_WCHAR* path, uint32_t page, uint32_t count,
                                               IMG_CALLBACK callback, int64_t user);
IMG_API IMG_RESULT IMG_ImageMovePagesInFileA(const char* path, uint32_t first, uint32_t second,
                                             uint32_t third, IMG_CALLBACK callback, int64_t user);
IMG_API IMG_RESULT IMG_ImageMovePagesInFileW(const IMG_WCHAR* path, uint32_t first, uint32_t second,
                                             uint32_t third, IMG_CALLBACK callback, int64_t user);
#if defined(_WIN32)
IMG_API IMG_RESULT IMG_ImageSaveToIStream(IMG_IMAGE image, struct IStream* stream);
IMG_API IMG_RESULT IMG_ImageInsertPagesToIStream(IMG_IMAGE image, struct IStream* stream, uint32_t position);
IMG_API IMG_RESULT IMG_ImageDeletePagesInIStream(struct IStream* stream, uint32_t page, uint32_t count,
                                                 IMG_CALLBACK callback, int64_t user);
IMG_API IMG_RESULT IMG_ImageMovePagesInIStream(struct IStream* stream, uint32_t first, uint32_t second,
                                               uint32_t third, IMG_CALLBACK callback, int64_t user);
#endif

/* ---- Metafiles -------------------------------------------------------------------------- */
/* Enhanced metafiles are the system's on Windows. Elsewhere the entries exist too: no page holds
 * a metafile there, and stamping answers IMG_E_NOT_SUPPORTED after its page checks. */
#if !defined(_WIN32)
typedef struct HENHMETAFILE__* HENHMETAFILE;
#endif
/* The enhanced metafile of a page loaded from a WMF, APM or EMF file. copy not 0: a new copy the
 * caller deletes; copy 0: the page's own handle, which stays the page's. */
IMG_API IMG_RESULT IMG_PageGetEnhMetafile(IMG_PAGE page, HENHMETAFILE* metafile, int32_t copy);
/* Plays metafile onto a raster page over rect (null: the whole page, or with a negative
 * placement a centred square whose side follows the page's size); pixels the metafile does not
 * paint keep their values. Ordinal 195. */
IMG_ORDINAL_API IMG_RESULT IMG_PageStampMetafile(IMG_PAGE page, HENHMETAFILE metafile, const RECT* rect,
                                                 int32_t placement);

/* ---- Pages from pixel memory ----------------------------------------------------------- */
/* Memory layouts: 1 1-bit, 2 4-bit, 3 8-bit indexed (palette required); 4 16-bit and 6 32-bit
 * (palette, when given, holds the red, green and blue masks); 5 24-bit; 7 RLE4, 8 RLE8 (palette
 * required). Rows are stride bytes apart, the bottom row first; a negative stride runs upwards. */
IMG_API IMG_RESULT IMG_PageCreateFromMemory(uint32_t width, uint32_t height, uint32_t layout,
                                            const void* data, int32_t stride, uint32_t dataSize,
                                            uint32_t paletteCount, const uint32_t* palette,
                                            IMG_PAGE* page);
/* The same with the decoder's flags word chosen by the last argument (the named export passes
 * 1). Ordinal 201 on Windows. */
IMG_ORDINAL_API IMG_RESULT IMG_PageCreateFromMemoryEx(uint32_t width, uint32_t height, uint32_t layout,
                                                      const void* data, int32_t stride, uint32_t dataSize,
                                                      uint32_t paletteCount, const uint32_t* palette,
                                                      IMG_PAGE* page, uint32_t last);

/* ---- Library version ------------------------------------------------------------------ */
/* The version of the library that is loaded, which may be newer than the headers a host was
 * built with: (major << 16) | (minor << 8) | patch, so 0.1.0 is 0x000100. */
IMG_API uint32_t IMG_GetLibraryVersion(void);
/* The same as "major.minor.patch": a string of the library's own, never null. */
IMG_API const char* IMG_GetLibraryVersionText(void);

/* ---- Device contexts, bitmaps and the clipboard (Windows) ------------------------------ */
#if defined(_WIN32)
/* A memory device context showing rect of the page (null: all of it) through a DIB section of
 * its pixels; the page refuses pixel work until IMG_PageReleaseDC copies the drawing back. */
IMG_API IMG_RESULT IMG_PageGetDC(IMG_PAGE page, HDC reference, const RECT* rect, HDC* dc);
IMG_API IMG_RESULT IMG_PageReleaseDC(IMG_PAGE page, HDC dc);
/* A DIB section holding rect of the page in its own layout (gray+alpha as 8-bit gray), made in
 * the file mapping section at offset when one is named. The caller owns it. */
IMG_API IMG_RESULT IMG_PageGetDibSection(IMG_PAGE page, HBITMAP* bitmap, const RECT* rect, HDC dc,
                                         HANDLE section, uint32_t offset);
/* A bitmap compatible with dc (null: the screen) showing rect of the page, alpha mixed onto the
 * page's background colour. The caller owns it. */
IMG_API IMG_RESULT IMG_PageGetHBITMAP(IMG_PAGE page, HBITMAP* bitmap, const RECT* rect, HDC dc);
/* A new page holding a bitmap's pixels, read through palette (null: the default palette). */
IMG_API IMG_RESULT IMG_PageCreateFromHBITMAP(HBITMAP bitmap, HPALETTE palette, IMG_PAGE* page);
/* A 32-bit page's pixels as a DIB section that lock describes (its top row and pitch); the page
 * stays locked and refuses pixel work until ordinal 197 copies the section back (unless told to
 * discard it) and deletes it. Ordinals 196 and 197 on Windows. */
#define IMG_LOCKED_DIB_DISCARD 1u
IMG_ORDINAL_API IMG_RESULT IMG_PageGetLockedDibSection(IMG_PAGE page, HDC dc, HBITMAP* bitmap, DBitsData* lock);
IMG_ORDINAL_API IMG_RESULT IMG_PageReleaseLockedDibSection(IMG_PAGE page, DBitsData* lock, HBITMAP bitmap,
                                                           uint32_t flags);

/* Clipboard formats a page is copied in. */
#define IMG_CLIP_BITMAP 1u  /* CF_BITMAP */
#define IMG_CLIP_DIB 2u     /* CF_DIB */
#define IMG_CLIP_PALETTE 4u /* CF_PALETTE, for pages with a palette */
#define IMG_CLIP_EMPTY_FIRST 0x1000u
IMG_API IMG_RESULT IMG_PageCopyToClipboard(IMG_PAGE page, uint32_t flags, const RECT* rect);
/* The page from the first clipboard format of the list (null or a zero count: DIB, bitmap,
 * enhanced metafile, metafile picture, TIFF data) that yields one; with a list of the caller's
 * *count becomes the index of the format that did. */
IMG_API IMG_RESULT IMG_PageCreateFromClipboard(IMG_PAGE* page, const uint32_t* formats, uint32_t* count);
#endif

/* ---- Drawing and printing on device contexts (Windows) -------------------------------- */
#if defined(_WIN32)
/* Drawing flags. */
#define IMG_DRAW_ON_BACKGROUND 0x1u  /* alpha mixes onto the page's background colour, not the device's pixels */
#define IMG_DRAW_NO_BLUE 0x100u      /* the channel is written as 0 */
#define IMG_DRAW_NO_GREEN 0x200u
#define IMG_DRAW_NO_RED 0x400u
#define IMG_DRAW_IGNORE_ALPHA 0x800u /* pixels replace the device's whole; implied without alpha */
/* Unscaled: the destination (logical units) is as many source pixels as it covers device pixels. */
IMG_API IMG_RESULT IMG_PageDraw(IMG_PAGE page, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                int32_t sourceX, int32_t sourceY, uint32_t flags);
/* Scaled with method (IMG_SCALE_*); null rectangles count as all zeros (nothing drawn). */
IMG_API IMG_RESULT IMG_PageStretchDraw(IMG_PAGE page, HDC dc, const RECT* destination, const RECT* source,
                                       uint32_t flags, uint32_t method);
IMG_API IMG_RESULT IMG_PageDrawF(IMG_PAGE page, HDC dc, const RECT* destination, double sourceLeft,
                                 double sourceTop, double sourceRight, double sourceBottom, uint32_t flags,
                                 uint32_t method);
/* A source of all zeros (or null) is the whole page. 1: the device stretches neither blits nor
 * DIBs, nothing printed. */
IMG_API IMG_RESULT IMG_PagePrint(IMG_PAGE page, HDC dc, const RECT* destination, const RECT* source,
                                 uint32_t flags);
#endif

#ifdef __cplusplus
}
#endif

#endif /* VLMCORE_H */
