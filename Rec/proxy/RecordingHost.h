/* The proxy's side of the recording Xlib layer's seam: the real display, the
 * loop's timers, the user-interface slots, the open recording file and the
 * proxy services the layer calls back. */
#ifndef KREL_PROXY_RECORDINGHOST_H
#define KREL_PROXY_RECORDINGHOST_H

/* Initialises the recording layer once per process and installs the table. */
void KSDDX_InstallRecordingHost(void);

#endif
