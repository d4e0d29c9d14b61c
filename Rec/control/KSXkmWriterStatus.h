/* The exit statuses of the layout writer (krel-xkm-writer) and what each says, for the
 * failure frame the proxy writes when a writer fails. */
#ifndef KREL_REC_CONTROL_KSXKMWRITERSTATUS_H
#define KREL_REC_CONTROL_KSXKMWRITERSTATUS_H

/* Gives each way the layout writer can end its own number, which its main function passes on as
   the process's exit status. The proxy sees only the number, so the values must stay the same in
   both programs; 5 is not assigned. A missing compatibility map has no status, because the writer
   goes on without one. */
enum {
  KSXkmWriter_Written = 0,
  KSXkmWriter_NoDisplay = 1,
  KSXkmWriter_NoKeyboard = 2,
  KSXkmWriter_NoNames = 3,
  KSXkmWriter_NoIndicators = 4,
  KSXkmWriter_NoGeometry = 6,
  KSXkmWriter_FileNotMade = 7,
  KSXkmWriter_FileNotWritten = 8,
  KSXkmWriter_BadArguments = 9,
  KSXkmWriter_KeysNotFitting = 10
};

/* Meant for failures: KSXkmWriter_Written has no case and would get the default text, as would 5. */
static inline const char* KSXkmWriter_StatusMeaning(int status) {
  switch (status) {
    case KSXkmWriter_NoDisplay: return "the display could not be opened with XKB";
    case KSXkmWriter_NoKeyboard: return "the server gave no keyboard map";
    case KSXkmWriter_NoNames: return "the server gave no keyboard names";
    case KSXkmWriter_NoIndicators: return "the server gave no indicator map";
    case KSXkmWriter_NoGeometry: return "the server gave no keyboard geometry";
    case KSXkmWriter_FileNotMade: return "the layout file could not be made";
    case KSXkmWriter_FileNotWritten: return "the layout file could not be written whole";
    case KSXkmWriter_BadArguments: return "the writer was started with arguments it does not take";
    case KSXkmWriter_KeysNotFitting: return "the keys handed to it were not whole or did not fit the layout";
    default: return "an exit status the writer does not give";
  }
}

#endif
