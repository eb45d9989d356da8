// deskew.h: finding the tilt of text lines on an 8-bit gray copy of a page by projection
// profiles, the search IMG_PageDeskew runs before turning the page back.
#ifndef VLM_GEOMETRY_DESKEW_H
#define VLM_GEOMETRY_DESKEW_H

#include "core/frame_storage.h"

// The coarse search tries whole degrees from -30 to 30; each refinement round tries the best
// angle so far plus and minus a half step, halved from 0.5 while it is at least 0.01 degrees.
constexpr int32_t kSkewCoarseLimit = 30;
constexpr uint32_t kSkewCoarseAngles = 2 * kSkewCoarseLimit + 1;
constexpr uint32_t kSkewRefinementRounds = 6;
// The passes over the gray copy the search makes, each one step of the caller's progress: the
// sum, the inversion (a step even when the page is dark and nothing is inverted), then one per
// angle scored.
constexpr uint32_t kSkewSearchSteps = 2 + kSkewCoarseAngles + 2 * kSkewRefinementRounds;

// Where the search reports: when steps is not null, pass k of the search is announced as its
// step first + k; rows hears the rows of every pass (and stops the search when asked).
struct SkewProgress {
    DCallbackCascade* steps = nullptr;
    uint32_t first = 0;
    DCallback* rows = nullptr;
};

// The sharpness of the projection profile of gray (8 bits a pixel) along lines slanted by
// degrees: the sum of squared differences of neighbouring bins. One pass over the rows, one
// tick each; IMG_E_CANCELLED when progress asks to stop, IMG_E_OUT_OF_MEMORY for its tables.
[[nodiscard]] IMG_RESULT ScoreSkewAngle(DFrameBuffer* gray, double degrees, DCallback* progress, double* score);

// The tilt of the lines of gray in degrees (positive when they rise to the right), 0.0 when no
// angle scores above zero or every pixel has one value. A light page (mean above 128) is
// inverted in place first, so that ink counts high whichever way round the page is.
[[nodiscard]] IMG_RESULT FindSkewAngle(DFrameBuffer* gray, const SkewProgress& progress, double* degrees);

#endif
