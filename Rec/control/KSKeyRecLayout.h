/* Keyboard-layout files of key recording (KSKeyRec.c's helper): numbering per
 * recording directory and the child that writes each file. */
#ifndef KREL_REC_CONTROL_KSKEYRECLAYOUT_H
#define KREL_REC_CONTROL_KSKEYRECLAYOUT_H

#include "base/KvError.h"

struct KvL3OutFile_struct;

/* The layout changed: written again, at once while a file is open. */
void KSKeyRecLayout_IndicateLayoutChanged(KvError* err);
/* Only keys' keysyms changed (a spare key bound or set free): the layout of those
 * keys, named at once by a frame, from a file the recording has or one written for
 * it while keys are recorded. */
void KSKeyRecLayout_IndicateKeysChanged(KvError* err);
/* Key recording went on: the present layout gets its frame. */
void KSKeyRecLayout_IndicateKeyRecordingOn(KvError* err);
/* A layout writer's message on the XKB connection (its token): its description holds
 * here, among the changes seen. */
void KSKeyRecLayout_IndicateLayoutFetched(unsigned long token, KvError* err);
/* In the key-file writer, after the layout writers it waits for: KeyboardLayout(number,
 * 0) of the layout file its key file names, once that file has its final name. */
void KSKeyRecLayout_WriteLayoutFrame(struct KvL3OutFile_struct* file, KvError* err);

#endif
