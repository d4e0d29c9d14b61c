/* Byte-key radix map: a binary trie with path compression from byte strings of any
 * length to one value.
 *
 * Keys are read in 8-byte groups, each taken as a little-endian 64-bit number (on every
 * host), bits consumed from bit 0 upwards; a last short group is padded with zero
 * bits. Trailing zero bytes count: keys of different lengths are different keys.
 *
 * The map is written once and instantiated twice, each instance with its own complete
 * set of functions under its prefix:
 *   KSBigKeyMapL3ID        values are 32-bit recording IDs (new entries hold 0)
 *   KSBigKeyMapKvXlib_XID  values are pointers to real-server object records (null)
 *
 * Results of every lookup (KSBigKeyMap_Result): 0 created, 1 replaced, 2 found,
 * 3 removed, 4 not found, 5 error (allocation failure or a broken tree).
 *
 * A value slot handed out by a *_GetValueRef call stays valid until its key is removed
 * or the map deleted: leaves never move. A map belongs to one thread. */
#ifndef KREL_BASE_KSBIGKEYMAP_H
#define KREL_BASE_KSBIGKEYMAP_H

#include <stddef.h>
#include <stdint.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  KSBigKeyMap_Created = 0,
  KSBigKeyMap_Replaced = 1,
  KSBigKeyMap_Found = 2,
  KSBigKeyMap_Removed = 3,
  KSBigKeyMap_NotFound = 4,
  KSBigKeyMap_Error = 5
} KSBigKeyMap_Result;

/* Node kinds; every node record begins with its kind. */
typedef enum {
  KSBigKeyMapNodeKind_Base = 0,      /* never stored in a tree */
  KSBigKeyMapNodeKind_64bitRun = 1,  /* n whole key groups, entered at bit offset 0 */
  KSBigKeyMapNodeKind_BitRun = 2,    /* 0..64 bits inside the current group */
  KSBigKeyMapNodeKind_BitBranch = 3, /* one bit: child for 0, child for 1 */
  KSBigKeyMapNodeKind_EndBranch = 4, /* the key goes on (more) or ends here (end) */
  KSBigKeyMapNodeKind_Leaf = 5       /* reached exactly when the key is consumed */
} KSBigKeyMapNodeKind;

/* Modes of the common walk. */
typedef enum {
  KSBigKeyMap_ModeFind = 0,
  KSBigKeyMap_ModeFindOrCreate = 1,
  KSBigKeyMap_ModeRemove = 2
} KSBigKeyMap_Mode;

/* Declares the node records and functions of one instance. P is the prefix, V the
 * value type. A map handle (type P) is a heap cell that holds the root pointer. */
#define KSBIGKEYMAP_DECLARE_INSTANCE(P, V)                                               \
  typedef struct P##Node_struct {                                                        \
    int32_t kind;                                                                        \
  } P##Node;                                                                             \
  typedef struct P##Node_64bitRun_struct {                                               \
    int32_t kind;                                                                        \
    uint32_t count;      /* number of 64-bit words */                                    \
    uint64_t* words;     /* own heap block */                                            \
    P##Node* child;                                                                      \
  } P##Node_64bitRun;                                                                    \
  typedef struct P##Node_BitRun_struct {                                                 \
    int32_t kind;                                                                        \
    int32_t bitcount;    /* 0..64 */                                                     \
    uint64_t bits;       /* right-aligned */                                             \
    P##Node* child;                                                                      \
  } P##Node_BitRun;                                                                      \
  typedef struct P##Node_BitBranch_struct {                                              \
    int32_t kind;                                                                        \
    P##Node* child[2];   /* [0]: the key bit is 0, [1]: it is 1 */                       \
  } P##Node_BitBranch;                                                                   \
  typedef struct P##Node_EndBranch_struct {                                              \
    int32_t kind;                                                                        \
    P##Node* more;       /* the key goes on */                                           \
    P##Node* end;        /* the key ends here */                                         \
  } P##Node_EndBranch;                                                                   \
  typedef struct P##Node_Leaf_struct {                                                   \
    int32_t kind;                                                                        \
    V value;                                                                             \
  } P##Node_Leaf;                                                                        \
  typedef P##Node** P;                                                                   \
                                                                                         \
  P P##_Create(KvError* err);                                                            \
  void P##_Delete(P map, KvError* err);                                                  \
  /* 2 (value out, when given) or 4. */                                                  \
  int P##_Find(P map, const void* key, size_t length, V* value, KvError* err);           \
  /* 0 and value stored; 2 when the key exists (value unchanged). */                     \
  int P##_Insert(P map, const void* key, size_t length, V value, KvError* err);          \
  /* 0 when new; 1 when the key existed (old value out, new one stored). */              \
  int P##_InsertWithOverwrite(P map, const void* key, size_t length, V value,            \
                              V* old_value, KvError* err);                               \
  /* 0 and value stored when new; 2 and the existing value out when found. */            \
  int P##_FindOrInsert(P map, const void* key, size_t length, V value,                   \
                       V* existing_value, KvError* err);                                 \
  /* 3 and the old value out; 4 when absent. */                                          \
  int P##_Remove(P map, const void* key, size_t length, V* old_value, KvError* err);     \
  /* 0 (new entry with the initial value) or 2; the value slot goes out. */              \
  int P##_FindOrCreate_GetValueRef(P map, const void* key, size_t length, V** slot,      \
                                   KvError* err);                                        \
  /* FindOrCreate when create is set, else a find that hands out the slot (or 4). */     \
  int P##_FindOrOptionalCreate_GetValueRef(P map, const void* key, size_t length,        \
                                           int create, V** slot, KvError* err);          \
  /* The common walk; mode is a KSBigKeyMap_Mode. Find and find-or-create store the     \
   * value slot through out (a V**); remove stores the old value through out (a V*).    \
   * out may be null. */                                                                 \
  int P##_FindOrCreateOrRemove_GetValueRef(P map, const void* key, size_t length,        \
                                           int mode, void* out, KvError* err);           \
  /* A new Leaf holding the initial value (null and err set when memory runs out). */    \
  P##Node* P##Node_Leaf_Constructor(KvError* err);

struct KvXlibXID_struct;

KSBIGKEYMAP_DECLARE_INSTANCE(KSBigKeyMapL3ID, uint32_t)
KSBIGKEYMAP_DECLARE_INSTANCE(KSBigKeyMapKvXlib_XID, struct KvXlibXID_struct*)

#ifdef __cplusplus
}
#endif

#endif
