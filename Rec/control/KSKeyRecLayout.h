/* Keyboard-layout files of key recording (KSKeyRec.c's helper): numbering per
 * recording directory and the child that writes each file. */
#ifndef KREL_REC_CONTROL_KSKEYRECLAYOUT_H
#define KREL_REC_CONTROL_KSKEYRECLAYOUT_H

#include "base/KvError.h"

struct KvL3OutFile_struct;

/* The layout changed: written again, at once while a file is open. */
void KSKeyRecLayout_IndicateLayoutChanged(KvError* err);
/* KeyboardLayout(number of the present layout, 0) when keyboard configuration is
 * synchronised (the layout file is written first when needed). */
void KSKeyRecLayout_WriteLayoutFrame(struct KvL3OutFile_struct* file, KvError* err);

#endif
