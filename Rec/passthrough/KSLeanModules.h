/* What the pass-through modules share. */
#ifndef KREL_REC_PASSTHROUGH_KSLEANMODULES_H
#define KREL_REC_PASSTHROUGH_KSLEANMODULES_H

#include "Rec/passthrough/KSLeanProxyInt.h"

typedef size_t (*KSLeanReplyTranslator)(KSLeanExtensionClientData* cd, uint8_t* rep,
                                        const uint8_t* end, int swapped,
                                        const uint8_t* request_word, KvError* err);
typedef size_t (*KSLeanEventTranslatorFn)(KSLeanExtensionClientData* cd, uint8_t* ev,
                                          const uint8_t* end, int swapped, KvError* err);

/* A reply handler's work: null reply → 2; translated → 1; a reply that
 * cannot be translated is answered with an error instead, → 2. */
int KSLean_TranslateReply(KSLeanExtensionClientData* cd, uint8_t* reply, size_t bytes,
                          const uint8_t* word, KSLeanReplyTranslator translate, KvError* err);
/* An event handler's work: translated → 0, else 2. */
int KSLean_TranslateEvent(KSLeanExtensionClientData* cd, uint8_t* ev, size_t bytes,
                          KSLeanEventTranslatorFn translate, KvError* err);
/* 1 when the real server (main connection) has the extension. */
int KSLean_NativeHasExtension(const char* name, int* major, int* first_event, int* first_error);

/* The real root window of the main connection's default screen. */
uint32_t KSLean_NativeRootWindow(void);

#endif
