/* Stand-ins for subsystems that are not built yet: each is the smallest
 * behaviour that lets the proxy run and record without them. Their
 * declarations are in the headers their owners will keep, so landing an owner
 * deletes lines here and changes no include anywhere else.
 *
 * Every stand-in of the tree is marked by one comment line naming its owner,
 * which git grep -n "Stand-in[ ]until" lists:
 *   here     the filling of the recording control's user-interface table (KvRecUI.h) with the proxy's
 *            own procedures (ProxyUI.c);
 *   base/KrelXtConfig.cpp  the build's identity (version, dates, host). */
#include <dix-config.h>

#include <stddef.h>

#include "Rec/control/KvRecUI.h"
#include "Rec/proxy/ProxyUI.h"

/* Stand-in until Rec/control's user-interface table (KvRecUI.h). */
KvRecUIFunctions KvRecUI;
void KvRecUI_InitUIFunctions(KvError* err) {
  (void)err;
  KSProxyUI_FillUIFunctions(&KvRecUI);
}
