// registry.h: the process-wide format registry: every format, built in or from a plug-in, as
// its descriptor, entry points and vector operations under one format index; and the services
// that need the whole list (detection, save defaults, the dialogs' filters).
#ifndef VLM_FORMATS_REGISTRY_H
#define VLM_FORMATS_REGISTRY_H

#include "vlmplugin.h"

uint32_t FormatCount();
// Null for an index not below the count.
const FormatDescriptor* GetFormatDescriptor(uint32_t index);
const FormatEntryPoints* GetFormatEntryPoints(uint32_t index);
const VectorPageOps* GetFormatVectorOps(uint32_t index);

// Registers one module through its information function; false when it is refused (the caller
// then frees the record and unloads the module).
bool RegisterFormatModule(FormatGetDllInfo info, FormatModuleInfo* record);

// The life of the registry: the built-in formats when the library object is made, the plug-ins
// beside the library when the process attaches, and everything released at detachment.
void RegisterBuiltInFormats();
void ScanFormatPlugins();
void ReleaseFormatRegistry();

// Detection: how sure each format is that the stream is its own, in certainty[FormatCount()]:
// 1 surely, 2 likely, 3 possibly, 0 not (a format that cannot read is not asked). 0, or the
// status of a stream that would not seek back to its start.
IMG_RESULT DetectFormats(DSIO* stream, uint8_t* certainty);
// Detection for editing: the index of the first sure format whose header reads, and its id.
IMG_RESULT DetectForEdit(DSIO* stream, uint32_t* id);

IMG_RESULT ApplySaveDefaults(PageParameterList* list, uint32_t pixelFormat, uint32_t formatIndex);
IMG_RESULT CorrectParameters(PageParameterList* list, const FormatParameter* entries, uint32_t count);

// The dialogs' filter lists: characters written (or needed, with a null buffer) or a status.
int32_t BuildOpenFilter(IMG_WCHAR* buffer, int32_t size, uint32_t options);
int32_t BuildSaveFilter(IMG_WCHAR* buffer, int32_t size, uint32_t options, uint32_t* ids);

#endif
