// format_record.h: the format record, the vector formats' operation table and the format entry
// points live in the plug-in interface, since format modules share them with the core.
#ifndef VLM_CORE_FORMAT_RECORD_H
#define VLM_CORE_FORMAT_RECORD_H

#include "vlmplugin.h"

#endif
