/* Per-client native connections of the extension pass-through, and the reply
 * path every reply of the proxy to a client takes once they are set up. */
#ifndef KREL_REC_PASSTHROUGH_KSCLIENT_H
#define KREL_REC_PASSTHROUGH_KSCLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The reply writers (client, byte count, reply): normal replies swapped
 * through the server's reply-swap table, replies swapped by the client's
 * pSwapReplyFunc, and raw replies the caller has swapped already. Null until
 * KSClient_Init sets them: the caller then writes the reply itself. */
typedef void (*KSWriteReplyToClientProc)(void* client, int length, void* reply);
extern KSWriteReplyToClientProc gWriteReplyToClientProc;
extern KSWriteReplyToClientProc gWriteSwappedReplyToClientProc;
extern KSWriteReplyToClientProc gWriteRawReplyToClientProc;

/* 1, or 0 on failure: the per-client records and the reply writers. */
int KSClient_Init(void);
/* The server's write hook: sees every byte the proxy sends to a client. */
void KSClientRec_WriteToClientHookProc(void* client, int length, const void* bytes);
/* Takes what the clients' own connections have brought: Xlib may have read
 * it while the proxy waited for something else there, and then the socket
 * does not tell of it again. Called before every wait. → the events taken. */
int KSClient_TakeBufferedInput(void);

#ifdef __cplusplus
}
#endif

#endif
