/*
 * Turns environment variables into global check settings and writes check results to stderr and
 * the debug log. KSAssert_Init fills the globals, which the KSAssert macro and the two handlers
 * then read. Both handlers go through Report, which weighs each output's mode separately. Until
 * KSAssert_Init has run, the macro evaluates nothing, because KSAssert_Enabled starts at 0.
 */
#include "base/KvAssert.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int32_t KSAssert_Initialized = 0;
int32_t KSAssert_Enabled = 0;
int32_t KSAssert_AbortOnFailure = 0;
int32_t KSAssert_LogToStderrMode = 1;
int32_t KSAssert_LogToKSDebugLogMode = 1;
KSLogSection KSAssert_LogSection = nullptr;

namespace {

// Only the exact text "0" turns a set, non-empty variable off: "00" and "false" both count as on.
bool Switch(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && strcmp(v, "0") != 0;
}

// Letter case is ignored. A variable that is set but empty matches no word, so it gets the warning
// and mode 1, while an unset one gets 1 silently.
int32_t ReadMode(const char* name) {
  const char* v = getenv(name);
  if (!v) return 1;
  if (strcasecmp(v, "disabled") == 0) return 0;
  if (strcasecmp(v, "onfailure") == 0) return 1;
  if (strcasecmp(v, "all") == 0) return 2;
  fprintf(stderr,
          "envvar \"%s\"  has invalid value \"%s\". \n(should be one of \"disabled\", "
          "\"onfailure\" or \"all\")\nassuming default.\n",
          name, v);
  fflush(stderr);
  return 1;
}

void Report(const char* verb, const char* logFunction, const char* condition, const char* message,
            const char* sourceFile, unsigned long line, const char* function, int32_t minMode) {
  const char* fmt = "%s %s in function %s\n\tat %s:%lu:\n\t%s\n";
  condition = StringOrUnknown(condition);
  message = StringOrUnknown(message);
  sourceFile = StringOrUnknown(sourceFile);
  function = StringOrUnknown(function);
  // Failures pass minMode 1 and successes 2, so mode 1 prints a failure (1 >= 1) but not a success
  // (1 >= 2 is false), and mode 0 prints neither.
  if (KSAssert_LogToStderrMode >= minMode) {
    fprintf(stderr, fmt, condition, verb, function, sourceFile, line, message);
    fflush(stderr);
  }
  if (KSAssert_LogToKSDebugLogMode >= minMode) {
    KvError err = nullptr;
    // The section is kept in the global, so later reports reuse it; a null result is tried again
    // next time.
    if (!KSAssert_LogSection) KSAssert_LogSection = KSLogSect("Asserts", &err);
    if (KSLogEntry_Start(KSAssert_LogSection, logFunction, "KSAssert", static_cast<int>(line),
                         &err)) {
      KSLog(KSAssert_LogSection, &err, fmt, condition, verb, function, sourceFile, line, message);
      KSLogEntry_End(KSAssert_LogSection, &err);
    }
    KvError_Release(&err);
  }
}

}  // namespace

extern "C" {

void KSAssert_Init(void) {
  // Every call starts from the defaults, so the settings are those of the environment
  // now, whatever an earlier call (in this process or a parent) had read.
  KSAssert_AbortOnFailure = 0;
  KSAssert_LogToStderrMode = 1;
  KSAssert_LogToKSDebugLogMode = 1;
  KSAssert_Enabled = Switch("KREL_ASSERT_ENABLE");
  if (KSAssert_Enabled) {
    KSAssert_AbortOnFailure = Switch("KREL_ASSERT_ABORT_ON_FAILURE");
    KSAssert_LogToStderrMode = ReadMode("KREL_ASSERT_LOG_TO_STDERR");
    KSAssert_LogToKSDebugLogMode = ReadMode("KREL_ASSERT_LOG");
  }
  KSAssert_Initialized = 1;
}

int KSAssert_HandleViolatedCondition(const char* condition, const char* message,
                                     const char* sourceFile, unsigned long line,
                                     const char* function) {
  Report("failed", "KSAssert_HandleViolatedCondition", condition, message, sourceFile, line,
         function, 1);
  // Abort comes after Report, which has already flushed stderr and ended its log entry.
  if (KSAssert_AbortOnFailure) abort();
  return 0;
}

void KSAssert_HandleFulfilledCondition(const char* condition, const char* message,
                                       const char* sourceFile, unsigned long line,
                                       const char* function) {
  Report("succeeded", "KSAssert_HandleFulfilledCondition", condition, message, sourceFile, line,
         function, 2);
}

}  // extern "C"
