// library.h: what the core keeps for the library's whole life, which the library object
// (library/library_object.cpp) starts and ends.
#ifndef VLM_CORE_LIBRARY_H
#define VLM_CORE_LIBRARY_H

#include "vlmrt.h"

// Every status of the library has its text while these are registered: from before anything
// else is made at start-up until after everything else is gone.
void RegisterStatusFacilities();
void UnregisterStatusFacilities();

#endif
