/* Run-time checks whose behaviour each run chooses through the environment:
 *   KREL_ASSERT_ENABLE            checks are evaluated (off unless set, non-empty, not "0")
 *   KREL_ASSERT_ABORT_ON_FAILURE  a violated check aborts
 *   KREL_ASSERT_LOG_TO_STDERR     "disabled", "onfailure" (default) or "all"
 *   KREL_ASSERT_LOG               the same for the debug-log section "Asserts"
 * main calls KSAssert_Init right after KSLogInit. */
#ifndef KREL_BASE_KVASSERT_H
#define KREL_BASE_KVASSERT_H

#include <stdint.h>

#include "base/KSLog.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t KSAssert_Initialized;
extern int32_t KSAssert_Enabled;
extern int32_t KSAssert_AbortOnFailure;
extern int32_t KSAssert_LogToStderrMode;     /* 0 disabled, 1 on failure, 2 all */
extern int32_t KSAssert_LogToKSDebugLogMode; /* 0 disabled, 1 on failure, 2 all */
extern KSLogSection KSAssert_LogSection;     /* "Asserts", made on first use */

void KSAssert_Init(void);
/* Reports a failed check; aborts when so configured, else returns 0. */
int KSAssert_HandleViolatedCondition(const char* condition, const char* message,
                                     const char* sourceFile, unsigned long line,
                                     const char* function);
/* Reports a passed check (tracing mode "all"). */
void KSAssert_HandleFulfilledCondition(const char* condition, const char* message,
                                       const char* sourceFile, unsigned long line,
                                       const char* function);

/* A check site: the condition is evaluated only when checks are enabled. */
#define KSAssert(condition, message)                                                         \
  do {                                                                                       \
    if (KSAssert_Enabled) {                                                                  \
      if (!(condition))                                                                      \
        KSAssert_HandleViolatedCondition(#condition, (message), __FILE__, __LINE__,         \
                                         __func__);                                          \
      else if (KSAssert_LogToStderrMode == 2 || KSAssert_LogToKSDebugLogMode == 2)           \
        KSAssert_HandleFulfilledCondition(#condition, (message), __FILE__, __LINE__,        \
                                          __func__);                                         \
    }                                                                                        \
  } while (0)

#ifdef __cplusplus
}
#endif

#endif
