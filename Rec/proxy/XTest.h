/* XTEST for the proxy's clients: the server's own extension, whose fake keys
 * change the proxy's keyboard state. With the XKB pass-through the clients'
 * XKB talks to the real server, which never sees those keys; XKB clients
 * that follow the state by StateNotify (Qt, GTK) are told of each change here,
 * so that a faked Shift still makes capitals. */
#ifndef KREL_PROXY_XTEST_H
#define KREL_PROXY_XTEST_H

/* Registers the server's XTEST and follows its FakeInput; once per
 * generation, in place of XTestExtensionInit. */
void KSDDX_XTestExtensionInit(void);

#endif
