/* The shape of every ScribCtrl request and event as data: the length rule of each
 * request, and the widths of the fixed fields of requests and events. The server's
 * dispatchers check lengths and swap requests and events of clients of the other
 * byte order by these tables; the client library's tests check its encoding against
 * them. Plain C with no X headers, so that both sides of the firewall link it.
 *
 * A layout is a string with one letter per field, from offset 4 on:
 *   'L' 32-bit, 'S' 16-bit, 'Q' 64-bit (swapped as 8 bytes), 'b' one byte (never
 *   swapped). Bytes after the layout (strings, lists, directory bytes) are left as
 *   they are.
 */
#ifndef KREL_REC_CONTROL_SCRIBCTRLWIRE_H
#define KREL_REC_CONTROL_SCRIBCTRLWIRE_H

#include <stdint.h>

#include "Rec/control/client/ScribCtrlProto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a request's length in words is judged. */
typedef enum ScribCtrlWire_LengthRule {
  ScribCtrlWire_Undefined = 0, /* no such request: BadRequest */
  ScribCtrlWire_Exactly,       /* = words */
  ScribCtrlWire_AtLeast,       /* >= words (strings or lists follow) */
  ScribCtrlWire_OneOrTwo       /* = 1 or = 2 (CreateRecordingSession) */
} ScribCtrlWire_LengthRule;

typedef struct ScribCtrlWire_Request_struct {
  const char* name;
  ScribCtrlWire_LengthRule rule;
  unsigned words;
  const char* layout; /* fixed fields from offset 4 */
} ScribCtrlWire_Request;

/* Indexed by minor opcode, 0 to SCRIBCTRL_LAST_OPCODE. */
extern const ScribCtrlWire_Request ScribCtrlWire_Requests[SCRIBCTRL_LAST_OPCODE + 1];

/* The entry of a minor opcode; null above the last opcode. */
const ScribCtrlWire_Request* ScribCtrlWire_RequestOf(unsigned minor);
/* 1 when a request of that many words obeys the opcode's rule; 0 for an undefined
 * opcode. */
int ScribCtrlWire_LengthOk(unsigned minor, unsigned words);
/* Bytes covered by a layout. */
unsigned ScribCtrlWire_LayoutBytes(const char* layout);

/* The layout of an event kind (ScribCtrl_EventKind) and subtype; null for a
 * combination that is not converted (notify 2 and above 21, unknown subtypes). */
const char* ScribCtrlWire_EventLayout(unsigned kind, unsigned subtype);

/* Swaps the fields of a layout in place, starting at offset 4 of base and stopping
 * before byte `limit` (a field that does not fit whole is left alone). */
void ScribCtrlWire_SwapFields(void* base, const char* layout, unsigned limit);
/* Swaps a request of `words` words (the length the server read, which for a big
 * request is not the header's) in place for a client of the other byte order: the
 * 16-bit length of the header first, then, when the length obeys the rule, every
 * fixed field inside the request. Returns 1 when the length obeys the rule, else 0
 * (then only the header length was swapped). */
int ScribCtrlWire_SwapRequest(void* request, unsigned words);
/* Copies an event of a kind into `to` with the sequence number and every field of its
 * subtype's layout swapped; an event without a layout is copied with only its
 * sequence number swapped. Returns 1 when the subtype has a layout. */
int ScribCtrlWire_SwapEvent(unsigned kind, const ScribCtrl_Event* from, ScribCtrl_Event* to);

/* The sound-channel events that carry one switch-directory request: a
 * RequestToSwitchDir with the first 10 bytes of the directory, then a continuation for
 * each further piece of up to 16 bytes, all with one serial. Each is handed to `emit`
 * in order (type and sequence number left 0). */
void ScribCtrlWire_MakeSwitchDirEvents(uint32_t session, uint32_t sec, uint32_t usec,
                                       uint32_t serial, const char* dirname,
                                       void (*emit)(const ScribCtrl_Event* event, void* data),
                                       void* data);

#ifdef __cplusplus
}
#endif

#endif
