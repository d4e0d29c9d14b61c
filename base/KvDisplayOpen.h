/* Opening a display with a bound on the wait.
 *
 * A server that accepts the connection but never answers it (a stopped Xvfb, a hung
 * machine behind a forwarded socket) holds XOpenDisplay for ever, silently, and with it
 * a program whose SIGTERM and SIGINT only set a flag. The display is opened here on a
 * thread of its own, with every signal blocked there so that handlers run on the
 * caller's thread, while the caller waits and tells the user what it waits for. */
#ifndef KREL_BASE_KVDISPLAYOPEN_H
#define KREL_BASE_KVDISPLAYOPEN_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How long the programs wait for a display to answer, in seconds. */
#define KVUTILS_DISPLAY_ANSWER_SECONDS 15

/* XOpenDisplay(name) (null: $DISPLAY) that waits at most `seconds`. After 2 s without an
 * answer "<program>: the display "<name>" does not answer yet; waiting up to <seconds> s"
 * goes to standard error; after `seconds` "... does not answer; gave up after <seconds> s"
 * and the result is null. stopped (may be null) is asked ten times a second; when it
 * says 1, "<program>: stopped while waiting for the display "<name>"" goes out and the
 * result is null at once. Null without a word when XOpenDisplay itself fails: the
 * caller says so as before. A thread that still waits after a null is left behind (it
 * closes the connection of a display that answers late) and holds Xlib's global lock: after such a null
 * the caller makes no Xlib call that takes it (XSetErrorHandler, XOpenDisplay, ...) and
 * ends the process. */
Display* KvUtils_OpenDisplayWithin(const char* program, const char* name, int seconds,
                                   int (*stopped)(void));

#ifdef __cplusplus
}
#endif

#endif
