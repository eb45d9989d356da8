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
[[nodiscard]] bool RegisterFormatModule(FormatGetDllInfo info, FormatModuleInfo* record);

// The life of the registry: the built-in formats when the library object is made, the plug-ins
// beside the library when the process attaches, and everything released at detachment.
void RegisterBuiltInFormats();
void ScanFormatPlugins();
void ReleaseFormatRegistry();

// What detection answers: the formats that take a stream for their own, in three lists by how
// sure they are (0 surely, 1 likely, 2 possibly), each list in registry order.
class DetectedFormats {
public:
    explicit DetectedFormats(uint32_t formatCount)
        : m_n(formatCount),
          m_items(static_cast<uint32_t*>(MKallocI(sizeof(uint32_t) * 3 * (formatCount ? formatCount : 1), 255))) {}
    ~DetectedFormats() { MKfree(m_items); }
    DetectedFormats(const DetectedFormats&) = delete;
    DetectedFormats& operator=(const DetectedFormats&) = delete;
    bool ok() const { return m_items != nullptr; }
    void Add(uint32_t list, uint32_t index) { m_items[list * m_n + m_count[list]++] = index; }
    uint32_t Count(uint32_t list) const { return m_count[list]; }
    uint32_t At(uint32_t list, uint32_t k) const { return m_items[list * m_n + k]; }

private:
    uint32_t m_n;
    uint32_t* m_items;
    uint32_t m_count[3] = {0, 0, 0};
};

// Detection: asks every format that reads (found made for FormatCount() formats) how sure it is
// that the stream is its own. 0, or the status of a stream that would not seek to its start.
[[nodiscard]] IMG_RESULT DetectFormats(DSIO* stream, DetectedFormats& found);
// Detection for editing: the index of the first sure format whose header reads, and its id.
[[nodiscard]] IMG_RESULT DetectForEdit(DSIO* stream, uint32_t* id);

[[nodiscard]] IMG_RESULT ApplySaveDefaults(PageParameterList* list, uint32_t pixelFormat, uint32_t formatIndex);
[[nodiscard]] IMG_RESULT CorrectParameters(PageParameterList* list, const FormatParameter* entries, uint32_t count);

// The dialogs' filter lists: characters written (or needed, with a null buffer) or a status.
int32_t BuildOpenFilter(IMG_WCHAR* buffer, int32_t size, uint32_t options);
int32_t BuildSaveFilter(IMG_WCHAR* buffer, int32_t size, uint32_t options, uint32_t* ids);

#endif
