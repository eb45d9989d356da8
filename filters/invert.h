// invert.h: inversion of colour values: a whole page's (the decode options' and IMG_PageInvert's),
// a rectangle's, and one channel's.
#ifndef VLM_FILTERS_INVERT_H
#define VLM_FILTERS_INVERT_H

#include "vlmplugin.h"

// Indexed pages invert their palette, gray and 24-bit pages every byte, gray+alpha and 32-bit
// pages their colour bytes (alpha stays).
[[nodiscard]] IMG_RESULT InvertRecord(FormatRecord* rec, DCallback* progress);

// The colour bytes of rect (clipped to the page; null: all of it) on formats 3 to 6, as
// InvertRecord inverts them; an empty overlap is success with nothing done.
[[nodiscard]] IMG_RESULT InvertRecordRect(FormatRecord* rec, const RECT* rect, DCallback* progress);

// One channel (channel_ids.h): on indexed pages that byte of all 256 palette entries, elsewhere
// the byte of every pixel of rect (clipped; null: the whole page).
[[nodiscard]] IMG_RESULT InvertRecordChannel(FormatRecord* rec, uint32_t channel, const RECT* rect, DCallback* progress);

// The selectors, for the real call and the format query alike: true when there is a routine;
// otherwise *needed (when not null) is the format to convert to. withRect: a rectangle is given,
// which indexed pages, inverted through their palette, cannot honour.
[[nodiscard]] bool SelectInvert(uint32_t format, bool withRect, uint32_t* needed);
[[nodiscard]] bool SelectInvertChannel(uint32_t format, uint32_t channel, uint32_t* needed);

#endif
