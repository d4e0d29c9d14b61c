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
  if (text && KvRecUI.DisplayMessage) {
    KvError uiErr = NULL;
    KvRecUI.DisplayMessage(text, &uiErr);
    KSLog_ReportAndReleaseError(section, "the user interface's DisplayMessage", &uiErr);
  } else {
    fprintf(stderr, "krel-proxy: %s\n", text ? text : where);
  }
  free(text);
  return KSLog_ReportAndReleaseError(section, where, err);
}
