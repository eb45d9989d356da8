// save.h: the save pipeline: the pages of an image written into a stream in one registered
// format, and the editing of pages inside an existing file.
#ifndef VLM_FORMATS_SAVE_H
#define VLM_FORMATS_SAVE_H

#include "core/image.h"

struct SavePreparation;

// Owns what PrepareImageSave made ready (the target records, options and requests of each
// page) and releases it on every path; empty when nothing is held.
class PreparedSave {
public:
    PreparedSave() = default;
    PreparedSave(const PreparedSave&) = delete;
    PreparedSave& operator=(const PreparedSave&) = delete;
    ~PreparedSave() { Release(); }
    SavePreparation* get() const { return m_prep; }
    void Reset(SavePreparation* prep) {
        Release();
        m_prep = prep;
    }
    void Release();

private:
    SavePreparation* m_prep = nullptr;
};

// Checks the pages and lets the target format choose their stored layout. id 0xFFFFFFFF: the
// first page's 'FMT '; any other id means inserting. Negative: the reason, nothing held;
// otherwise the format's answer, with the preparation in prepared. The result is also the
// image's last status, which hosts read back through several exports.
[[nodiscard]] IMG_RESULT PrepareImageSave(CoreImage* image, uint32_t id, PreparedSave& prepared);
// Renders, converts and hands the pages to the format; always releases the preparation. The
// result is also the image's last status.
[[nodiscard]] IMG_RESULT WriteImage(CoreImage* image, PreparedSave& prepared, DSIO* stream, bool inserting, uint32_t position);

#endif
