/* The real server's scrolling pointers (a touchpad, a smooth-scrolling mouse)
 * mirrored as slave pointers of the proxy's core pointer, with their names,
 * buttons, valuators and scroll classes. Toolkits scroll by the device an
 * event comes from: by its type (a touchpad scrolls otherwise than a mouse)
 * and by the smooth-scroll motion of its scroll valuators, which a legacy
 * wheel button does not give. So a wheel turned on such a device reaches the
 * proxy's clients from its mirror, as the real server's clients get it: the
 * scroll valuators move, and the proxy's own server emulates the legacy wheel
 * buttons from them, as the real one did. Other pointer input stays with the
 * proxy's pointer. */
#ifndef KREL_PROXY_SCROLLPOINTERS_H
#define KREL_PROXY_SCROLLPOINTERS_H

#include "base/KvError.h"

/* From InitInput: makes the mirrors (none when the real server has no
 * scrolling pointer) and selects their raw events on the real server. */
void KSScroll_Initialize(KvError* err);
/* Whose a core button event of the real server, just read, is. */
#define KSSCROLL_PROXY_POINTER 0 /* the proxy's pointer's, to queue */
#define KSSCROLL_MIRROR 1        /* a wheel button of a mirrored device */
#define KSSCROLL_EMULATED 2      /* emulated by the real server from scroll motion
                                  * that a mirror has delivered, and so emulated by
                                  * the proxy's server already */
int KSScroll_ButtonSource(int type, unsigned button);
/* Queues a button that KSScroll_ButtonSource found to be KSSCROLL_MIRROR
 * through its mirror. */
void KSScroll_QueueButton(int type, unsigned button);

#endif
