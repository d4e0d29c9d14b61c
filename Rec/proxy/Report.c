/* The proxy core's report of failures it cannot pass on (see Report.h). */
#include "Rec/proxy/Report.h"

#include <stdio.h>
#include <stdlib.h>

#include "base/KSLog.h"
#include "Rec/control/KvRecUI.h"

int KSDDX_ReportAndReleaseError(const char* where, KvError* err) {
  static KSLogSection section;
  KvError logErr = NULL;
  char* text;
  if (!KvError_IsSet(err)) return KSLog_ReportAndReleaseError(NULL, where, err);
  if (!section) section = KSLogSect("KSProxy-errors", &logErr);
  /* Logging never fails its caller: a section that cannot be made stays silent. */
  KvError_Release(&logErr);
  text = KSLog_ErrorText(where, err);
  /* Standard error in every case: the message slot of krel-proxy's user interface
   * writes into a log section only, and a failed step must be seen. */
  fprintf(stderr, "krel-proxy: %s\n", text ? text : where);
  if (text && KvRecUI.DisplayMessage) {
    KvError uiErr = NULL;
    KvRecUI.DisplayMessage(1, text, &uiErr);
    KSLog_ReportAndReleaseError(section, "the user interface's DisplayMessage", &uiErr);
  }
  free(text);
  return KSLog_ReportAndReleaseError(section, where, err);
}
