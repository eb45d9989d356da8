// status_text.h: the library's facilities and the texts of their own codes, registered with the
// run-time library's error-text registry for as long as the library is loaded.
#ifndef VLM_CORE_STATUS_TEXT_H
#define VLM_CORE_STATUS_TEXT_H

// Every facility of the status list that has a name, with its own codes' texts.
void RegisterStatusTexts();
// The same facilities again, in the reverse order.
void UnregisterStatusTexts();

#endif
