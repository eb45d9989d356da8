// operation_rows.h: the readers and runners of convert's page operations, the entries of the
// operations table in page_operations.cpp, by the file that holds them. A reader takes the
// argument as written into op (false with the reason in why); a runner does the operation to a
// page, saying in note what the user should hear of it.
#ifndef VLMIMG_OPERATION_ROWS_H
#define VLMIMG_OPERATION_ROWS_H

#include <string>

#include "page_operations.h"

namespace page_ops {

// geometry_operations.cpp
bool ParseCrop(const char* text, PageOperation& op, std::string& why);
// The table gives deskew no argument, so Take hands this reader an empty string. The row still
// names it rather than ParseNothing, unlike flip, mirror and trim.
bool ParseDeskew(const char* text, PageOperation& op, std::string& why);
// Take prints why straight after the option and argument it rejects, so a reader that returns
// false must leave a reason there. On success why is ignored.
bool ParseRotate(const char* text, PageOperation& op, std::string& why);
bool ParseScale(const char* text, PageOperation& op, std::string& why);
bool ParseShear(const char* text, PageOperation& op, std::string& why);
// A negative result makes Apply stop at this operation and drop its note; zero and positive
// results both count as done. The op is const because one queued operation can be run on page
// after page.
IMG_RESULT RunCrop(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunDeskew(IMG_PAGE page, const PageOperation& op, std::string& note);
// Its row uses ParseNothing, which leaves op untouched, so what Take stored is all this runner can
// draw on: the row, the background and an empty argument. The same holds for RunMirror and
// RunTrim.
IMG_RESULT RunFlip(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunMirror(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunRotate(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunScale(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunShear(IMG_PAGE page, const PageOperation& op, std::string& note);
// What a runner writes to note comes out behind the option as typed, here "--trim: ...", so the
// note need not name the operation again.
IMG_RESULT RunTrim(IMG_PAGE page, const PageOperation& op, std::string& note);

// compose_operations.cpp
bool ParseBlend(const char* text, PageOperation& op, std::string& why);
bool ParsePlace(const char* text, PageOperation& op, std::string& why);
bool ParseSplit(const char* text, PageOperation& op, std::string& why);
bool ParseSwap(const char* text, PageOperation& op, std::string& why);
bool ParseTile(const char* text, PageOperation& op, std::string& why);
IMG_RESULT RunBlend(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunPlace(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunSplit(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunSwap(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunTile(IMG_PAGE page, const PageOperation& op, std::string& note);

// filter_operations.cpp
bool ParseDustScratch(const char* text, PageOperation& op, std::string& why);
bool ParseFilter(const char* text, PageOperation& op, std::string& why);
// In the help's example 1,2,1,2,4,2,1,2,1/16 there are nine coefficients, so n is 3. Their sum is
// 16, so the divisor written there equals the default.
bool ParseMatrix(const char* text, PageOperation& op, std::string& why);
bool ParseMedian(const char* text, PageOperation& op, std::string& why);
bool ParseMosaic(const char* text, PageOperation& op, std::string& why);
bool ParseNoise(const char* text, PageOperation& op, std::string& why);
// By the help text its window and threshold are fixed at 3 x 3 and 32, the rule that
// --dust-scratch words as R:T with R = 1 and T = 32.
IMG_RESULT RunDespeckle(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunDustScratch(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunFilter(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunMatrix(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunMedian(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunMosaic(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunNoise(IMG_PAGE page, const PageOperation& op, std::string& note);

// tone_operations.cpp
bool ParseBalance(const char* text, PageOperation& op, std::string& why);
// A negative value such as "--brightness -20" reaches the reader intact, because Take hands over
// the word after the option without checking whether it starts with a dash.
bool ParseBrightness(const char* text, PageOperation& op, std::string& why);
bool ParseContrast(const char* text, PageOperation& op, std::string& why);
// The argument is written B:C:G, but the help promises the reverse order of work: gamma, then
// contrast, then brightness. Keep the two orders apart when changing either side.
bool ParseCorrect(const char* text, PageOperation& op, std::string& why);
bool ParseGamma(const char* text, PageOperation& op, std::string& why);
bool ParseHls(const char* text, PageOperation& op, std::string& why);
bool ParseTable(const char* text, PageOperation& op, std::string& why);
IMG_RESULT RunAutoContrast(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunBalance(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunBrightness(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunContrast(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunCorrect(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunGamma(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunHls(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunTable(IMG_PAGE page, const PageOperation& op, std::string& note);

// pixel_operations.cpp
bool ParseChannel(const char* text, PageOperation& op, std::string& why);
bool ParseFill(const char* text, PageOperation& op, std::string& why);
bool ParseReplace(const char* text, PageOperation& op, std::string& why);
bool ParseRop(const char* text, PageOperation& op, std::string& why);
IMG_RESULT RunFill(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunInvert(IMG_PAGE page, const PageOperation& op, std::string& note);
// Its row pairs it with ParseChannel, while RunInvert goes with ParseNothing, so only this one has
// a channel from the command line to work on.
IMG_RESULT RunInvertChannel(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunReplace(IMG_PAGE page, const PageOperation& op, std::string& note);
IMG_RESULT RunRop(IMG_PAGE page, const PageOperation& op, std::string& note);

}  // namespace page_ops

#endif
