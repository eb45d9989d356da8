// histogram_command.h: vlmimg histogram IN [OUT]: the colour count and the four histograms of an
// image's first page, as a chart in the terminal and, with OUT, as a picture.
#ifndef VLMIMG_HISTOGRAM_COMMAND_H
#define VLMIMG_HISTOGRAM_COMMAND_H

// argv[0] is the command's name; answers the exit status (2 for a usage error).
int HistogramCommand(int argc, char** argv);

#endif
