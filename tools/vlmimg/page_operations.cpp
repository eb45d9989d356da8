// page_operations.cpp: convert's page operations, one row of kOperations each: its option, its
// argument's syntax, how the argument is read and how it is done to a page.
#include "page_operations.h"

#include <cstdio>
#include <cstring>

#include "operation_rows.h"
#include "operation_args.h"

// One row ties together all that an operation needs. Take looks an option up here, lets parse fill
// a PageOperation and queues it with a pointer back to the row; Apply later follows that pointer
// to run. The help is printed from the same rows, so a new operation needs only a row, a reader
// and a runner, and the help cannot list an option that Take does not know.
struct OperationKind {
    // Compared whole, so "--scale=50%" does not match "--scale". It must begin with two dashes,
    // because Apply skips two characters to get the bare name it reports as a step.
    const char* option;    // "--scale"
    // Null also tells Take to leave the next word on the command line alone; the reader then gets
    // an empty string. When an argument is missing, this text is what the error says the option
    // needs.
    const char* argument;  // its syntax in the help; null: it takes none
    // Continuation lines carry their own newline and 15 spaces, matching the column where
    // PrintPageOperationsHelp starts the first line: 14 for the option and one blank.
    const char* help;      // the rest of the help line(s)
    // Reads the argument into op; false with the reason when it cannot.
    bool (*parse)(const char* text, PageOperation& op, std::string& why);
    // Does it to the page; what the user should hear of it (deskew's angle) goes into note.
    IMG_RESULT (*run)(IMG_PAGE page, const PageOperation& op, std::string& note);
};

namespace {

using namespace page_ops;

// The order of the rows is the order of the help, not the order of execution, which follows the
// command line. Take uses the first row that matches, so each option may appear only once. Each
// row must pair a reader with the runner that understands the fields it fills, since nothing
// checks that at compile time: all readers share one signature, and so do all runners.
constexpr OperationKind kOperations[] = {
    // Geometry
    {"--scale", "SIZE[:METHOD]",
     "scale to WxH, Wx or xH pixels (the other side keeps the proportions) or to P% of the\n"
     "               size; METHOD nearest, area or bspline (default: area when both sides shrink,\n"
     "               else bspline; nearest for indexed pages); a metafile's page is drawn at that size",
     ParseScale, RunScale},
    {"--rotate", "ANGLE[:HOW]",
     "turn clockwise by ANGLE degrees: multiples of 90 exactly, any other angle onto a larger\n"
     "               page with the background in the corners; HOW bilinear or nearest (default:\n"
     "               bilinear, nearest for indexed pages)",
     ParseRotate, RunRotate},
    {"--flip", nullptr, "turn the page upside down", ParseNothing, RunFlip},
    {"--mirror", nullptr, "mirror the page left to right", ParseNothing, RunMirror},
    {"--deskew", nullptr,
     "straighten a scanned page whose lines are tilted (up to 30 degrees), saying the angle\n"
     "               found, the background in the corners",
     ParseDeskew, RunDeskew},
    {"--crop", "WxH+X+Y", "keep the W x H pixels from column X and row Y (+X+Y may go: the top left)",
     ParseCrop, RunCrop},
    {"--trim", nullptr, "cut away the margins of the top-left pixel's colour, saying what was kept", ParseNothing,
     RunTrim},
    {"--shear", "ANGLE[:DIR]",
     "shear by ANGLE degrees (-45 to 45), rows sideways (horizontal, the default) or columns\n"
     "               up and down (vertical), the background in the uncovered corners; blended\n"
     "               but for indexed pages",
     ParseShear, RunShear},
    // Compositing with another file
    {"--blend", "FILE:MODE",
     "blend the first page of FILE onto the page from its top-left corner, byte by byte:\n"
     "               MODE multiply, screen, darken, dodge, burn, exclusion, overlay, hardlight,\n"
     "               softlight, xor or copy (FILE follows the page's format)",
     ParseBlend, RunBlend},
    {"--place", "FILE:OPACITY[@X,Y]",
     "lay the first page of FILE over the page with its top-left pixel at X,Y (default 0,0)\n"
     "               with OPACITY 0 to 255 or P%; alpha, or alpha*OPACITY, scales it by FILE's\n"
     "               own alpha pixel by pixel",
     ParsePlace, RunPlace},
    {"--tile", "FILE[:OPACITY][@X,Y]",
     "cover the page with copies of the first page of FILE, starting at pixel X,Y of it (a\n"
     "               file name holding @ takes an offset: @0,0), mixed by its alpha where it has\n"
     "               one; OPACITY (0 to 255 or P%) scales every value of the tile, alpha too,\n"
     "               towards black and transparent first. An indexed page becomes 24-bit",
     ParseTile, RunTile},
    // Channels
    {"--swap-channels", "ORDER",
     "rearrange the colour channels: ORDER names the old channels the new red,\n"
     "               green and blue come from (bgr exchanges red and blue; brg, gbr, ...;\n"
     "               or the library's mode 0 to 5)",
     ParseSwap, RunSwap},
    {"--split", "MODEL:F1,F2,F3",
     "write the three planes of colour model MODEL (rgb, hls, ycbcr, yiq, xyz) as\n"
     "               gray pictures to F1, F2, F3 (a later page's to F1.2, ...); the page\n"
     "               itself goes on unchanged",
     ParseSplit, RunSplit},
    {"--invert-channel", "C",
     "invert one channel: red, green, blue or alpha (a page without it gets it first)", ParseChannel,
     RunInvertChannel},
    // Filters
    {"--filter", "NAME",
     "convolve with a built-in 3 x 3 kernel: box-blur, gaussian-blur, sharpen, sharpen-more,\n"
     "               diagonal-edges, edges-4, edges-8, second-differences or emboss (alpha kept;\n"
     "               palette pages become 24-bit colour)",
     ParseFilter, RunFilter},
    {"--matrix", "KERNEL",
     "convolve with n x n whole coefficients (n 1 to 15) separated by commas or spaces, then\n"
     "               /DIVISOR (default: their sum, or 1) and /BIAS (default 0), as in 1,2,1,2,4,2,1,2,1/16;\n"
     "               @FILE reads them from a text file ('#' starts a comment)",
     ParseMatrix, RunMatrix},
    {"--median", "R",
     "replace each colour value by the rank value of the (2R + 1) x (2R + 1) pixels around it\n"
     "               (one below their middle); indexed pages become 24-bit first",
     ParseMedian, RunMedian},
    {"--despeckle", nullptr, "remove specks: values more than 32 from their 3 x 3 rank value take it", ParseNothing,
     RunDespeckle},
    {"--dust-scratch", "R:T",
     "remove dust and scratches: values more than T (0 to 255) from the rank value of the\n"
     "               (2R + 1) x (2R + 1) pixels around them take it",
     ParseDustScratch, RunDustScratch},
    {"--mosaic", "N[:HOW]",
     "blocks of N x N (or WxH) pixels of one colour: the block's middle pixel (sample, the\n"
     "               default) or its average (average; palette pages become 24-bit first)",
     ParseMosaic, RunMosaic},
    {"--noise", "AMOUNT[:mono]",
     "add random noise of up to AMOUNT / 2 (0 to 255) either way to every colour byte, one\n"
     "               offset for a pixel's three with mono (palette pages become 24-bit first)",
     ParseNoise, RunNoise},
    // Tones
    {"--brightness", "B", "add B (-255 to 255) to every level; B is one value or R,G,B", ParseBrightness,
     RunBrightness},
    {"--contrast", "C", "scale the levels around the middle by C (0 to 2: 0 is flat gray, 1 leaves them); one\n"
     "               value or R,G,B",
     ParseContrast, RunContrast},
    {"--gamma", "G", "gamma-correct by G (0.125 to 8: above 1 brightens the middle tones); one value or R,G,B",
     ParseGamma, RunGamma},
    {"--correct", "B:C:G", "gamma G, then contrast C, then brightness B in one pass; each one value or R,G,B",
     ParseCorrect, RunCorrect},
    {"--table", "FILE", "map the levels through a table: FILE holds 256 levels (0 to 255) for every channel, or\n"
     "               768: red's, green's, then blue's",
     ParseTable, RunTable},
    {"--balance", "R,G,B", "shift red, green and blue by whole levels (-255 to 255; gray pages follow blue)",
     ParseBalance, RunBalance},
    {"--auto-contrast", nullptr, "stretch each channel's levels to the full range", ParseNothing, RunAutoContrast},
    {"--hls", "H:L:S", "turn the hue by H degrees, move lightness and saturation by L and S (-1 to 1:\n"
     "               -1 is black or gray, 1 white or full colour); gray pages become colour pages first",
     ParseHls, RunHls},
    // Pixels
    {"--fill", "COLOUR[@RECT]",
     "paint the page, or the WxH+X+Y rectangle, in #RRGGBB[AA], white, black or transparent\n"
     "               (palette pages take it as a new entry, or the nearest one when full)",
     ParseFill, RunFill},
    {"--invert", nullptr, "invert the colours (palette pages: their palette; alpha stays)", ParseNothing, RunInvert},
    {"--replace", "OLD:NEW", "make every pixel of colour OLD colour NEW (alpha stays)", ParseReplace, RunReplace},
    {"--rop", "CODE[:SOURCE]",
     "combine the page with SOURCE (a file's first page from the top left, or #RRGGBB; black\n"
     "               when none is named) through the ternary raster operation CODE, two hex digits\n"
     "               as in GDI: CC copies the source, 66 is source XOR page, 55 inverts; alpha stays",
     ParseRop, RunRop},
};

}  // namespace

// Returns 1 when the word at *i was taken, 0 when it is not a page operation, and -1 after
// printing an error. With 0, *i is unchanged, so the caller can try the word as something else.
// With 1, *i rests on the last word used: for "--scale 50%" at 3 and 4 it goes from 3 to 4, and
// the caller still has to step past it.
int PageOperations::Take(const char* command, int argc, char** argv, int* i) {
    const char* a = argv[*i];
    // The background is a setting, not a queued operation. It affects only operations that come
    // after it: in "--rotate 5 --background black --deskew" the rotation keeps the earlier colour
    // and the deskew gets black.
    if (!std::strcmp(a, "--background")) {
        // Tested before the index moves, since argv[argc] is a null pointer and ParseColour
        // compares its text at once.
        if (*i + 1 >= argc) {
            std::fprintf(stderr, "vlmimg %s: --background needs a colour\n", command);
            return -1;
        }
        const char* v = argv[++*i];
        // The colour is stored with red in the low byte: #FF8000 gives 0xFF0080FF, the top byte
        // being the default alpha of 255.
        if (!ParseColour(v, &m_background)) {
            std::fprintf(stderr, "vlmimg %s: --background %s: not a colour (#RRGGBB, #RRGGBBAA, white, black, transparent)\n",
                         command, v);
            return -1;
        }
        return 1;
    }
    for (const OperationKind& kind : kOperations) {
        if (std::strcmp(a, kind.option)) continue;
        PageOperation op;
        // The table has static storage, so this pointer stays valid however often the operation is
        // copied.
        op.kind = &kind;
        // Copied now rather than looked up in Apply, so that a later --background cannot change
        // operations already queued.
        op.background = m_background;
        if (kind.argument) {
            if (*i + 1 >= argc) {
                std::fprintf(stderr, "vlmimg %s: %s needs %s\n", command, kind.option, kind.argument);
                return -1;
            }
            // Kept as typed, because Apply quotes it in notes and failures.
            op.argument = argv[++*i];
        }
        std::string why;
        // The text passed in points into op.argument, and the reader may write to that same op. A
        // reader that assigned to op.argument would leave its own text pointer dangling, so it
        // should fill the other fields only.
        if (!kind.parse(op.argument.c_str(), op, why)) {
            std::fprintf(stderr, "vlmimg %s: %s %s: %s\n", command, kind.option, op.argument.c_str(), why.c_str());
            return -1;
        }
        // Only an operation whose argument was read in full gets here, so Apply needs no further
        // checks of the syntax.
        m_operations.push_back(op);
        return 1;
    }
    return 0;
}

// Runs the queue on one page in command-line order, each operation working on what the previous
// one left. The first failure ends the run, and nothing is rolled back: the page keeps the changes
// made so far. Notes are appended without clearing the vector, and *failed is written only on
// failure.
IMG_RESULT PageOperations::Apply(IMG_PAGE page, const std::function<void(const char*)>& step, std::string* failed,
                                 std::vector<std::string>* notes) const {
    for (const PageOperation& op : m_operations) {
        // Called before the work starts, with "scale" for "--scale". The call is unconditional, so
        // step must hold a function; an empty std::function would throw.
        step(op.kind->option + 2);
        const std::string written = std::string(op.kind->option) + (op.argument.empty() ? "" : " " + op.argument);
        std::string note;
        // Only a negative status is a failure. The note of a failed operation is dropped, while
        // notes from earlier ones stay in the vector.
        if (const IMG_RESULT r = op.kind->run(page, op, note); r < 0) {
            *failed = written;
            return r;
        }
        if (!note.empty()) notes->push_back(written + ": " + note);
    }
    return 0;
}

void PrintPageOperationsHelp() {
    std::printf("\nPage operations, applied to every page in the order given, after loading and before\n"
                "--gray, --pixels and --reduce:\n");
    for (const OperationKind& kind : kOperations) {
        // An option without an argument gets no trailing blank, so its length is compared fairly
        // below.
        std::string head = std::string(kind.option) + (kind.argument ? std::string(" ") + kind.argument : std::string());
        // A head longer than 14 characters would push the help text out of its column, so it gets
        // a line of its own and 14 blanks stand in for it on the next. "--crop WxH+X+Y" is exactly
        // 14 and stays on one line; "--scale SIZE[:METHOD]" is 21 and does not.
        if (head.size() > 14) std::printf("%s\n%-14s %s\n", head.c_str(), "", kind.help);
        else std::printf("%-14s %s\n", head.c_str(), kind.help);
    }
    // Take handles --background outside the table, so its help is written by hand and must be kept
    // in step with the forms ParseColour accepts.
    std::printf("--background C the colour later operations fill uncovered corners with: #RRGGBB, #RRGGBBAA,\n"
                "               white (the default), black or transparent\n");
}

