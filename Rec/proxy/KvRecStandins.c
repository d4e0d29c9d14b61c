/* Stand-ins for subsystems that are not built yet: each is the smallest
 * behaviour that lets the proxy run and record without them. Their
 * declarations are in the headers their owners will keep, so landing an owner
 * deletes lines here and changes no include anywhere else.
 *
 * Every stand-in of the tree is marked by one comment line naming its owner,
 * which git grep -n "Stand-in[ ]until" lists:
 *   here     the filling of the recording control's user-interface table (KvRecUI.h) with the proxy's
 *            own procedures (ProxyUI.c);
 *   here     the extension pass-through (Rec/passthrough: KSClient.h,
 *            KSLeanProxy.h);
 *   here     the proxy's GLX extension;
 *   base/KrelXtConfig.cpp  the build's identity (version, dates, host). */
#include <dix-config.h>

#include <stddef.h>

#include "extinit.h"

#include "Rec/control/KvRecUI.h"
#include "Rec/passthrough/KSClient.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/proxy/ProxyUI.h"

/* Stand-in until Rec/control's user-interface table (KvRecUI.h). */
KvRecUIFunctions KvRecUI;
void KvRecUI_InitUIFunctions(KvError* err) {
  (void)err;
  KSProxyUI_FillUIFunctions(&KvRecUI);
}


/* Stand-in until Rec/passthrough's per-client connections (KSClient.h): the
 * reply writers stay null, so every caller writes its replies itself. */
KSWriteReplyToClientProc gWriteReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteSwappedReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteRawReplyToClientProc = NULL;
int KSClient_Init(void) { return 1; }
void KSClientRec_WriteToClientHookProc(void* client, int length, const void* bytes) {
  (void)client, (void)length, (void)bytes;
}

/* Stand-in until Rec/passthrough's lean pass-through (KSLeanProxy.h). */
void* KSLeanProxy_Init(void) { return NULL; }

/* Stand-in until the proxy's GLX extension: the server's extension table
 * names the entry (extinit.h), which does nothing yet. */
#ifdef GLXEXT
void GlxExtensionInit(void) {}
#endif
