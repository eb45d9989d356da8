// ordinal_list.h: the entries Windows exports by ordinal only, with their numbers, in one list.
// Not a header to include plainly: define VLM_ORDINAL, include it, undefine it.
//
// cmake/status_lists.cmake writes the IMG_ORD_ constants of include/vlmcore.h from it
// (`cmake -P cmake/status_lists.cmake` after an edit; configuring refuses a stale header) and the
// module definition file of the Windows build, which numbers the entries marked VLM_EXPORTED.
// VLM_RESERVED numbers belong to entries whose family is not built yet: the constant is public,
// the export comes with the family. VLM_WINDOWS_ONLY entries belong to a Windows bridge: exported
// there, absent from the Linux library.
//
// VLM_ORDINAL(name of IMG_<name>, ordinal, VLM_EXPORTED, VLM_WINDOWS_ONLY or VLM_RESERVED), one a
// line.

VLM_ORDINAL(CreatePreviewPanel, 191, VLM_RESERVED)
VLM_ORDINAL(PageMixAlphaWithBackground, 193, VLM_EXPORTED)
VLM_ORDINAL(ImageSaveToDSIO, 194, VLM_EXPORTED)
VLM_ORDINAL(PageStampMetafile, 195, VLM_EXPORTED)
VLM_ORDINAL(PageGetLockedDibSection, 196, VLM_WINDOWS_ONLY)
VLM_ORDINAL(PageReleaseLockedDibSection, 197, VLM_WINDOWS_ONLY)
VLM_ORDINAL(BuildCorrectionTable, 198, VLM_EXPORTED)
VLM_ORDINAL(CreateOpenDialogExW, 200, VLM_RESERVED)
VLM_ORDINAL(PageCreateFromMemoryEx, 201, VLM_EXPORTED)
VLM_ORDINAL(PageIsInMemory, 202, VLM_EXPORTED)
VLM_ORDINAL(PageUnpremultiply, 203, VLM_EXPORTED)
VLM_ORDINAL(ImageLoadFromDSIO, 204, VLM_EXPORTED)
