/* How the proxy core reports a failure it cannot pass on (a server entry point
 * returns no error record): one line naming the step and the reason. */
#ifndef KREL_PROXY_REPORT_H
#define KREL_PROXY_REPORT_H

#include "base/KvError.h"

/* When *err holds a record: writes "where: <reason>" into the proxy's log
 * section "KSProxy-errors" and on standard error, and hands it to the user
 * interface's message slot when that is set, then releases the record. Returns 1 when there was a record. */
int KSDDX_ReportAndReleaseError(const char* where, KvError* err);

#endif
