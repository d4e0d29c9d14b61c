// Byte-key radix map: one template over the value type, instantiated for the two
// prefixes the header declares.
//
// A walk keeps the key position as (group, bit offset). Each node kind has one
// operation that either answers or moves the walk to a child. Creating operations
// allocate every node they need before they change the tree, so an allocation failure
// answers 5 and leaves the tree as it was.
#include "base/KSBigKeyMap.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Number of low-order bits, from bit 0 upward, in which a and b agree, at most count.
inline int MatchBitCount64LSB(uint64_t a, uint64_t b, int count) {
  if (count <= 0) return 0;
  uint64_t diff = a ^ b;
  // __builtin_ctzll is undefined for 0, so equal words count as 64 bits. For example 0x61 and 0x63
  // differ by 0x02, which gives 1 agreeing bit.
  int equal = diff ? __builtin_ctzll(diff) : 64;
  return equal < count ? equal : (count > 64 ? 64 : count);
}

// Shifting a 64-bit value by 64 is undefined, so a full width is answered apart: LowBits keeps all
// of v, ShiftDown leaves 0.
inline uint64_t LowBits(uint64_t v, int n) { return n >= 64 ? v : (v & ((uint64_t(1) << n) - 1)); }
inline uint64_t ShiftDown(uint64_t v, int n) { return n >= 64 ? 0 : v >> n; }

// The operations for one value type. Nodes travel as Node* and are cast to the type their kind
// names, so kind must lie at the same place in each node struct. Along a path the runs and bit
// branches spell the key's bits, lowest bit of the first byte first; an EndBranch takes no bit and
// lets one key end where longer ones go on.
template <typename Node, typename Run64, typename BitRun, typename BitBranch, typename EndBranch,
          typename Leaf, typename V>
struct Map {
  enum { kBase = 0, k64 = 1, kBits = 2, kBranch = 3, kEnd = 4, kLeaf = 5 };
  // Answers are 0 or more because the operations use -1 to tell Walk to go on. The exported
  // functions compare them with the header's KSBigKeyMap_ names, so the numbers must agree; the
  // same holds for the modes.
  enum { kCreated = 0, kReplaced = 1, kFound = 2, kRemoved = 3, kNotFound = 4, kError = 5 };
  enum { kModeFind = 0, kModeCreate = 1, kModeRemove = 2 };

  // The walk state.
  struct State {
    const uint8_t* key;
    size_t length;
    size_t whole;    // number of whole 8-byte groups
    size_t group;    // current group
    int offset;      // bit offset in the current group, 0..63
    Node* node;      // the next node
    Node** slot;     // the pointer that holds it
    // Removal cuts here: below the last branch passed, the path belongs to one key alone.
    Node* branch;    // the last branch passed, or null
    Node** branchSlot;
    int side;        // BitBranch: the key bit; EndBranch: 1 end-child, 0 more-child
    int mode;
    // Find and create store the address of the leaf's value here, as a V**; remove stores the old
    // value itself, as a V*. May be null.
    void* out;
    KvError* err;
    Node** root;

    // Bit 0 of the result is the lowest bit of the group's first byte, on either byte order: "abc"
    // gives 0x636261. A short last group has zeros above its bytes, so callers limit their
    // comparisons to the bits the key really has. g may be at most whole; beyond that, length -
    // start would wrap around.
    uint64_t Group(size_t g) const {
      uint64_t v = 0;
      size_t start = g * 8;
      if (g < whole) {
        memcpy(&v, key + start, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
      }
      size_t n = length - start < 8 ? length - start : 8;
      for (size_t i = 0; i < n; ++i) v |= uint64_t(key[start + i]) << (8 * i);
      return v;
    }
    uint64_t BitsLeft() const { return uint64_t(length) * 8 - (uint64_t(group) * 64 + offset); }
    bool AtEnd() const { return BitsLeft() == 0; }
    // Bits the key still offers in the current group.
    int BitsInGroup() const {
      // Compared as 64-bit values and narrowed only when small, so a very long key cannot overflow
      // the int.
      uint64_t left = BitsLeft();
      return left < uint64_t(64 - offset) ? int(left) : 64 - offset;
    }
    // Keeps offset within 0..63: from offset 60, 4 bits lead to offset 0 of the next group.
    void Advance(int bits) {
      offset += bits;
      while (offset >= 64) {
        offset -= 64;
        ++group;
      }
    }
  };

  // Node construction; null and err set when memory runs out.
  static Leaf* NewLeaf(KvError* err) {
    auto* n = static_cast<Leaf*>(Kvmem_alloc(sizeof(Leaf), err));
    if (n) {
      n->kind = kLeaf;
      // A new value starts as zero or a null pointer, which is what a caller sees who creates
      // through a value reference.
      n->value = V();
    }
    return n;
  }
  static BitRun* NewBitRun(uint64_t bits, int count, Node* child, KvError* err) {
    auto* n = static_cast<BitRun*>(Kvmem_alloc(sizeof(BitRun), err));
    if (n) {
      n->kind = kBits;
      n->bitcount = count;
      // Bits above count are cleared because OpBits compares the whole field with masked key bits.
      n->bits = LowBits(bits, count);
      n->child = child;
    }
    return n;
  }
  // Copies the words, or leaves the array for the caller to fill when words is null, as BuildRest
  // does. The node owns its array.
  static Run64* NewRun64(const uint64_t* words, size_t count, Node* child, KvError* err) {
    auto* n = static_cast<Run64*>(Kvmem_alloc(sizeof(Run64), err));
    if (!n) return nullptr;
    n->words = static_cast<uint64_t*>(Kvmem_alloc(count * sizeof(uint64_t), err));
    if (!n->words) {
      free(n);
      return nullptr;
    }
    if (words) memcpy(n->words, words, count * sizeof(uint64_t));
    n->kind = k64;
    n->count = uint32_t(count);
    n->child = child;
    return n;
  }
  static BitBranch* NewBitBranch(KvError* err) {
    auto* n = static_cast<BitBranch*>(Kvmem_alloc(sizeof(BitBranch), err));
    if (n) {
      n->kind = kBranch;
      n->child[0] = n->child[1] = nullptr;
    }
    return n;
  }
  static EndBranch* NewEndBranch(Node* more, Node* end, KvError* err) {
    auto* n = static_cast<EndBranch*>(Kvmem_alloc(sizeof(EndBranch), err));
    if (n) {
      n->kind = kEnd;
      n->more = more;
      n->end = end;
    }
    return n;
  }

  // Frees a node and everything below it.
  static void Destroy(Node* n) {
    // Follows one child in the loop and recurses only into the other side of a branch, so a long
    // chain of runs needs no stack depth. A null n is accepted.
    while (n) {
      Node* next = nullptr;
      switch (n->kind) {
        case k64: {
          auto* r = reinterpret_cast<Run64*>(n);
          next = r->child;
          free(r->words);
          break;
        }
        case kBits:
          next = reinterpret_cast<BitRun*>(n)->child;
          break;
        case kBranch: {
          auto* b = reinterpret_cast<BitBranch*>(n);
          Destroy(b->child[0]);
          next = b->child[1];
          break;
        }
        case kEnd: {
          auto* e = reinterpret_cast<EndBranch*>(n);
          Destroy(e->end);
          next = e->more;
          break;
        }
        default:
          break;
      }
      free(n);
      n = next;
    }
  }

  // The chain for the rest of the key from the state's position, built bottom-up so
  // that nothing is linked on failure. *leafOut gets the new Leaf.
  static Node* BuildRest(const State& s, Leaf** leafOut, KvError* err) {
    Leaf* leaf = NewLeaf(err);
    if (!leaf) return nullptr;
    *leafOut = leaf;
    Node* chain = reinterpret_cast<Node*>(leaf);
    size_t group = s.group;
    int offset = s.offset;
    // Pieces from the top: [bits of the current whole group from offset], [whole
    // groups], [bits of the partial group]. Collected first, linked from the bottom.
    struct Piece {
      int kind;
      uint64_t bits;
      int count;
      size_t firstGroup, groups;
    };
    // Three suffice: the rest of a group already begun, one run of whole groups, and the bytes
    // after the last whole group.
    Piece pieces[3];
    int np = 0;
    // A 64-bit run has to start at offset 0, so the bits up to the group boundary go into a BitRun
    // first. For a 19-byte key at group 0, offset 5, the pieces are 59 bits, one whole group and
    // 24 bits: 147, the key's 152 less the 5 already walked.
    if (offset != 0 && group < s.whole) {
      pieces[np++] = {kBits, ShiftDown(s.Group(group), offset), 64 - offset, 0, 0};
      ++group;
      offset = 0;
    }
    if (group < s.whole) {
      pieces[np++] = {k64, 0, 0, group, s.whole - group};
      group = s.whole;
    }
    int partialBits = int(s.length % 8) * 8;
    // offset is still nonzero here only if the walk stopped inside the partial group. At the key's
    // end no piece is added and the chain is the leaf alone.
    if (partialBits && offset < partialBits) {
      pieces[np++] = {kBits, ShiftDown(s.Group(group), offset), partialBits - offset, 0, 0};
    }
    for (int i = np - 1; i >= 0; --i) {
      Node* n;
      if (pieces[i].kind == kBits) {
        n = reinterpret_cast<Node*>(NewBitRun(pieces[i].bits, pieces[i].count, chain, err));
      } else {
        Run64* r = NewRun64(nullptr, pieces[i].groups, chain, err);
        if (r) {
          for (size_t g = 0; g < pieces[i].groups; ++g) r->words[g] = s.Group(pieces[i].firstGroup + g);
        }
        n = reinterpret_cast<Node*>(r);
      }
      if (!n) {
        // This frees the leaf too, so *leafOut may be used only when a chain is returned.
        Destroy(chain);
        return nullptr;
      }
      chain = n;
    }
    return chain;
  }

  // Ends a creation by handing out the address of the new leaf's value. Later splits and removals
  // of other keys relink nodes around a leaf but do not move it, so the address holds until this
  // key is removed or the map is deleted.
  static int Answer(State& s, Leaf* leaf) {
    if (s.out) *static_cast<V**>(s.out) = &leaf->value;
    return kCreated;
  }

  // 64bitRun.
  static int Op64(State& s) {
    auto* r = reinterpret_cast<Run64*>(s.node);
    // Words are compared with whole key groups, so a run may only start on a group boundary; the
    // splits below preserve this.
    if (s.offset != 0) return kError;
    for (uint32_t k = 0; k < r->count; ++k) {
      size_t g = s.group + k;
      // The key has no whole group left for word k. If its length is a multiple of 8 it ends right
      // before the word; otherwise its last 1 to 7 bytes stand against the word and the split
      // falls inside it.
      if (g >= s.whole) {
        if (s.mode != kModeCreate) return kNotFound;
        if (s.length % 8 == 0) return SplitRun64AtEnd(s, k);
        return SplitRun64AtMismatch(s, k);
      }
      if (r->words[k] != s.Group(g)) {
        if (s.mode != kModeCreate) return kNotFound;
        return SplitRun64AtMismatch(s, k);
      }
    }
    // Every word matched, so the walk moves past the run and stays at offset 0.
    s.group += r->count;
    s.slot = &r->child;
    s.node = r->child;
    return -1;
  }

  // The key ends exactly before run word k.
  static int SplitRun64AtEnd(State& s, uint32_t k) {
    auto* r = reinterpret_cast<Run64*>(s.node);
    KvError* err = s.err;
    Leaf* leaf = NewLeaf(err);
    if (!leaf) return kError;
    // No word precedes the key's end, so the run stays whole as the more-child and the EndBranch
    // takes its place in the slot.
    if (k == 0) {
      EndBranch* e = NewEndBranch(s.node, reinterpret_cast<Node*>(leaf), err);
      if (!e) {
        free(leaf);
        return kError;
      }
      *s.slot = reinterpret_cast<Node*>(e);
      return Answer(s, leaf);
    }
    // The tail copies the words from k on and takes over the old child. With 5 words and k = 2, r
    // keeps 2 words and the tail gets 3, with the EndBranch between them.
    Run64* tail = NewRun64(r->words + k, r->count - k, r->child, err);
    EndBranch* e = tail ? NewEndBranch(reinterpret_cast<Node*>(tail), reinterpret_cast<Node*>(leaf), err) : nullptr;
    if (!e) {
      if (tail) {
        free(tail->words);
        free(tail);
      }
      free(leaf);
      return kError;
    }
    // Only the count shrinks; the array keeps its size and is still freed as one block.
    r->count = k;
    r->child = reinterpret_cast<Node*>(e);
    return Answer(s, leaf);
  }

  // A mismatch in run word k (or the key's partial group stands against it).
  static int SplitRun64AtMismatch(State& s, uint32_t k) {
    auto* r = reinterpret_cast<Run64*>(s.node);
    KvError* err = s.err;
    size_t g = s.group + k;
    // Key bits left from word k on. Capping c by them keeps the zeros that pad a partial group
    // from counting as key bits.
    uint64_t left = s.BitsLeft() - uint64_t(k) * 64;
    int c = left < 64 ? int(left) : 64;
    uint64_t word = r->words[k];
    uint64_t keyGroup = s.Group(g);
    int e = MatchBitCount64LSB(word, keyGroup, c);

    // Everything the split needs, allocated before anything is linked.
    Run64* after = nullptr;
    BitRun* above = nullptr;
    BitBranch* bb = nullptr;
    EndBranch* eb = nullptr;
    BitRun* below = nullptr;
    Node* rest = nullptr;
    Leaf* leaf = nullptr;
    bool ok = true;
    // The words after k move to a run of their own. R is whatever follows word k: that run, or the
    // old child when k was the last word.
    if (k + 1 < r->count) ok = (after = NewRun64(r->words + k + 1, r->count - k - 1, r->child, err));
    Node* R = after ? reinterpret_cast<Node*>(after) : r->child;
    State keyState = s;
    keyState.group = g;
    keyState.offset = 0;
    // e < c means the key really differs at bit e; e == c means the key ends inside the word with
    // all its bits matching.
    if (ok && e < c) {
      // e bits below, one in the branch and 63 - e above make up the word's 64, so later runs stay
      // on a group boundary. If the word starts with 'a' (0x61) and the key with 'c' (0x63), e is
      // 1 and 62 bits go above. At e = 63 the branch leads straight to R.
      if (e < 63) ok = (above = NewBitRun(ShiftDown(word, e + 1), 63 - e, R, err));
      if (ok) ok = (bb = NewBitBranch(err));
      keyState.Advance(e + 1);
    } else if (ok) {
      // An EndBranch takes no bit, so the upper run holds all 64 - e others. The key "abc" against
      // the word "abcdefgh" gives 24 bits below and 40 above.
      ok = (above = NewBitRun(ShiftDown(word, e), 64 - e, R, err)) && (eb = NewEndBranch(nullptr, nullptr, err));
      keyState.Advance(e);
    }
    if (ok && e > 0) ok = (below = NewBitRun(word, e, nullptr, err));
    // Built last, and it cleans up after itself, so a failure leaves only the single nodes above
    // to free. They are freed one by one because Destroy would follow their child pointers into
    // the live tree.
    if (ok) ok = (rest = BuildRest(keyState, &leaf, err));
    if (!ok) {
      if (after) {
        free(after->words);
        free(after);
      }
      free(above);
      free(bb);
      free(eb);
      free(below);
      return kError;
    }
    Node* aboveOrR = above ? reinterpret_cast<Node*>(above) : R;
    Node* branch;
    if (bb) {
      // The stored word's bit picks the side of the old subtree and the key takes the other. With
      // 0x61 against 0x63, bit 1 of the word is 0, so the old subtree becomes child[0].
      int bit = int((word >> e) & 1);
      bb->child[bit] = aboveOrR;
      bb->child[1 - bit] = rest;
      branch = reinterpret_cast<Node*>(bb);
    } else {
      eb->more = aboveOrR;
      eb->end = rest;
      branch = reinterpret_cast<Node*>(eb);
    }
    Node* chain = branch;
    if (below) {
      below->child = branch;
      chain = reinterpret_cast<Node*>(below);
    }
    // With k == 0 no word is left before the split, so the run itself goes. Its remaining words
    // were copied and its child hangs below the new nodes, so only the node and its array are
    // freed.
    if (k == 0) {
      *s.slot = chain;
      free(r->words);
      free(r);
    } else {
      r->count = k;
      r->child = chain;
    }
    return Answer(s, leaf);
  }

  // BitRun.
  static int OpBits(State& s) {
    auto* r = reinterpret_cast<BitRun*>(s.node);
    int b = s.BitsInGroup();
    int n = r->bitcount;
    // A BitRun lies within one group, so the current group is enough to compare with. b >= n is
    // needed as well, or the padding zeros of a key that ends here could pass for a match.
    if (b >= n && LowBits(ShiftDown(s.Group(s.group), s.offset), n) == r->bits) {
      s.Advance(n);
      s.slot = &r->child;
      s.node = r->child;
      return -1;
    }
    if (s.mode != kModeCreate) return kNotFound;
    return SplitBitRun(s, b);
  }

  // Splits the run where the key leaves it or ends in it; b is the number of key bits left in this
  // group and may be 0.
  static int SplitBitRun(State& s, int b) {
    auto* r = reinterpret_cast<BitRun*>(s.node);
    KvError* err = s.err;
    int n = r->bitcount;
    uint64_t keyBits = LowBits(ShiftDown(s.Group(s.group), s.offset), b);
    int g = MatchBitCount64LSB(r->bits, keyBits, n < b ? n : b);
    bool end = g == b;
    // h counts the run bits used up: the g matching ones, plus the branch bit unless the key
    // ended. For a 24-bit run "abc", the key "a" gives g = 8, h = 8 and 16 bits above; the key "c"
    // gives g = 1, h = 2 and 22 bits above.
    int h = end ? g : g + 1;
    BitRun* above = nullptr;
    BitBranch* bb = nullptr;
    EndBranch* eb = nullptr;
    Node* rest = nullptr;
    Leaf* leaf = nullptr;
    bool ok = true;
    // Nothing remains above when the differing bit is the run's last; the branch then leads
    // directly to the old child.
    if (h < n) ok = (above = NewBitRun(ShiftDown(r->bits, h), n - h, r->child, err));
    if (ok) ok = end ? bool(eb = NewEndBranch(nullptr, nullptr, err)) : bool(bb = NewBitBranch(err));
    State keyState = s;
    keyState.Advance(h);
    if (ok) ok = (rest = BuildRest(keyState, &leaf, err));
    if (!ok) {
      free(above);
      free(bb);
      free(eb);
      return kError;
    }
    Node* R = above ? reinterpret_cast<Node*>(above) : r->child;
    Node* branch;
    if (bb) {
      int bit = int((r->bits >> g) & 1);
      bb->child[bit] = R;
      bb->child[1 - bit] = rest;
      branch = reinterpret_cast<Node*>(bb);
    } else {
      eb->more = R;
      eb->end = rest;
      branch = reinterpret_cast<Node*>(eb);
    }
    // At g == 0 the run would hold no bits, so the branch replaces it. Otherwise r is shortened in
    // place, which is possible only now that its upper bits are copied to above.
    if (g == 0) {
      *s.slot = branch;
      free(r);
    } else {
      r->bits = LowBits(r->bits, g);
      r->bitcount = g;
      r->child = branch;
    }
    return Answer(s, leaf);
  }

  // BitBranch.
  static int OpBranch(State& s) {
    auto* b = reinterpret_cast<BitBranch*>(s.node);
    // The key ends where longer keys fork, so an EndBranch goes in front of the fork, with the
    // fork as its more-child.
    if (s.AtEnd()) {
      if (s.mode != kModeCreate) return kNotFound;
      Leaf* leaf = NewLeaf(s.err);
      EndBranch* e = leaf ? NewEndBranch(s.node, reinterpret_cast<Node*>(leaf), s.err) : nullptr;
      if (!e) {
        free(leaf);
        return kError;
      }
      *s.slot = reinterpret_cast<Node*>(e);
      return Answer(s, leaf);
    }
    int bit = int((s.Group(s.group) >> s.offset) & 1);
    // Overwritten at each branch, so that at the leaf it names the last one, with the side taken.
    s.branch = s.node;
    s.branchSlot = s.slot;
    s.side = bit;
    s.Advance(1);
    s.slot = &b->child[bit];
    s.node = b->child[bit];
    return -1;
  }

  // EndBranch.
  static int OpEnd(State& s) {
    auto* e = reinterpret_cast<EndBranch*>(s.node);
    s.branch = s.node;
    s.branchSlot = s.slot;
    // The position does not advance here: a key that is used up goes to the end-child, any other
    // continues with the same bit under more.
    if (s.AtEnd()) {
      s.side = 1;
      s.slot = &e->end;
    } else {
      s.side = 0;
      s.slot = &e->more;
    }
    s.node = *s.slot;
    return -1;
  }

  // Leaf.
  static int OpLeaf(State& s) {
    auto* leaf = reinterpret_cast<Leaf*>(s.node);
    if (s.AtEnd()) {
      if (s.mode != kModeRemove) {
        if (s.out) *static_cast<V**>(s.out) = &leaf->value;
        return kFound;
      }
      // Copied before the leaf is freed, and handed out only once the removal has succeeded.
      V old = leaf->value;
      // Without a branch on the path the tree is a single chain holding just this key, so all of
      // it goes and the map is empty again.
      if (s.branch) {
        if (!RemoveBranch(s)) return kError;
      } else {
        Destroy(*s.root);
        *s.root = nullptr;
      }
      if (s.out) *static_cast<V*>(s.out) = old;
      return kRemoved;
    }
    // The stored key is a proper prefix of the one sought. Creating "abc" next to "ab" puts the 8
    // bits of "c" under more and keeps the old leaf as the end-child.
    if (s.mode != kModeCreate) return kNotFound;
    Leaf* newLeaf = nullptr;
    Node* rest = BuildRest(s, &newLeaf, s.err);
    EndBranch* e = rest ? NewEndBranch(rest, s.node, s.err) : nullptr;
    if (!e) {
      // rest may be null here, which Destroy accepts. The old leaf is not part of it and stays in
      // the tree.
      Destroy(rest);
      return kError;
    }
    *s.slot = reinterpret_cast<Node*>(e);
    return Answer(s, newLeaf);
  }

  // Cuts away the side of the last branch down which the removed key went.
  static bool RemoveBranch(State& s) {
    if (s.branch->kind == kBranch) {
      auto* b = reinterpret_cast<BitBranch*>(s.branch);
      int survivor = 1 - s.side;
      // The surviving keys still contain the bit the branch tested, so a one-bit run takes its
      // place: removing side 1 leaves a run holding a single 0. It is allocated before anything is
      // freed, so a failure changes nothing, and it is not merged with neighbouring runs.
      BitRun* run = NewBitRun(uint64_t(survivor), 1, b->child[survivor], s.err);
      if (!run) return false;
      Destroy(b->child[s.side]);
      *s.branchSlot = reinterpret_cast<Node*>(run);
      free(b);
    } else {
      auto* e = reinterpret_cast<EndBranch*>(s.branch);
      // An EndBranch stands for no key bit, so the other child moves straight into its slot and
      // this case needs no memory.
      Node* removed = s.side ? e->end : e->more;
      Node* other = s.side ? e->more : e->end;
      Destroy(removed);
      *s.branchSlot = other;
      free(e);
    }
    return true;
  }

  // Drives one key from the root to an answer. The operation for each node either returns a result
  // or moves node and slot to a child, and the loop repeats.
  static int Walk(Node** root, const void* key, size_t length, int mode, void* out, KvError* err) {
    if (!root) return kError;
    State s{};
    s.key = static_cast<const uint8_t*>(key);
    // A null key counts as the empty key whatever the length says. The empty key is a valid one:
    // in an empty map it is stored as a leaf directly at the root.
    s.length = key ? length : 0;
    s.whole = s.length / 8;
    s.slot = root;
    s.node = *root;
    s.mode = mode;
    s.out = out;
    s.err = err;
    s.root = root;
    // An empty map has no node to split; the whole key becomes one chain, linked once it is
    // complete.
    if (!s.node) {
      if (mode != kModeCreate) return kNotFound;
      Leaf* leaf = nullptr;
      Node* rest = BuildRest(s, &leaf, err);
      if (!rest) return kError;
      *root = rest;
      return Answer(s, leaf);
    }
    for (;;) {
      // An empty root was dealt with above, so a null node here is a child that should have led to
      // a leaf.
      if (!s.node) return kError;
      int r;
      switch (s.node->kind) {
        case k64: r = Op64(s); break;
        case kBits: r = OpBits(s); break;
        case kBranch: r = OpBranch(s); break;
        case kEnd: r = OpEnd(s); break;
        case kLeaf: r = OpLeaf(s); break;
        default: return kError;
      }
      if (r >= 0) return r;
    }
  }
};

}  // namespace

// Defines the exported functions for map type P with values V. The handle points to an allocated
// root pointer, so it stays the same when the root node changes. Insert and FindOrInsert leave an
// existing value alone and answer Found; InsertWithOverwrite turns Found into Replaced and stores
// the new value after handing out the old one. Output values are written only when there is one to
// report.
#define KSBIGKEYMAP_DEFINE_INSTANCE(P, V)                                                           \
  using P##_Impl = Map<P##Node, P##Node_64bitRun, P##Node_BitRun, P##Node_BitBranch,               \
                       P##Node_EndBranch, P##Node_Leaf, V>;                                        \
  extern "C" P P##_Create(KvError* err) {                                                          \
    P map = static_cast<P>(Kvmem_alloc(sizeof(P##Node*), err));                                    \
    if (map) *map = nullptr;                                                                       \
    return map;                                                                                    \
  }                                                                                                \
  extern "C" void P##_Delete(P map, KvError* err) {                                                \
    if (!map) return;                                                                              \
    P##_Impl::Destroy(*map);                                                                       \
    free(map);                                                                                     \
  }                                                                                                \
  extern "C" int P##_FindOrCreateOrRemove_GetValueRef(P map, const void* key, size_t length,       \
                                                      int mode, void* out, KvError* err) {         \
    return P##_Impl::Walk(map, key, length, mode, out, err);                                       \
  }                                                                                                \
  extern "C" int P##_Find(P map, const void* key, size_t length, V* value, KvError* err) {         \
    V* slot = nullptr;                                                                             \
    int r = P##_Impl::Walk(map, key, length, KSBigKeyMap_ModeFind, &slot, err);                    \
    if (r == KSBigKeyMap_Found && value) *value = *slot;                                           \
    return r;                                                                                      \
  }                                                                                                \
  extern "C" int P##_Insert(P map, const void* key, size_t length, V value, KvError* err) {        \
    V* slot = nullptr;                                                                             \
    int r = P##_Impl::Walk(map, key, length, KSBigKeyMap_ModeFindOrCreate, &slot, err);            \
    if (r == KSBigKeyMap_Created) *slot = value;                                                   \
    return r;                                                                                      \
  }                                                                                                \
  extern "C" int P##_InsertWithOverwrite(P map, const void* key, size_t length, V value,           \
                                         V* old_value, KvError* err) {                             \
    V* slot = nullptr;                                                                             \
    int r = P##_Impl::Walk(map, key, length, KSBigKeyMap_ModeFindOrCreate, &slot, err);            \
    if (r == KSBigKeyMap_Found) {                                                                  \
      if (old_value) *old_value = *slot;                                                           \
      r = KSBigKeyMap_Replaced;                                                                    \
    }                                                                                              \
    if (r == KSBigKeyMap_Created || r == KSBigKeyMap_Replaced) *slot = value;                      \
    return r;                                                                                      \
  }                                                                                                \
  extern "C" int P##_FindOrInsert(P map, const void* key, size_t length, V value,                  \
                                  V* existing_value, KvError* err) {                               \
    V* slot = nullptr;                                                                             \
    int r = P##_Impl::Walk(map, key, length, KSBigKeyMap_ModeFindOrCreate, &slot, err);            \
    if (r == KSBigKeyMap_Created) *slot = value;                                                   \
    if (r == KSBigKeyMap_Found && existing_value) *existing_value = *slot;                         \
    return r;                                                                                      \
  }                                                                                                \
  extern "C" int P##_Remove(P map, const void* key, size_t length, V* old_value, KvError* err) {   \
    return P##_Impl::Walk(map, key, length, KSBigKeyMap_ModeRemove, old_value, err);               \
  }                                                                                                \
  extern "C" int P##_FindOrCreate_GetValueRef(P map, const void* key, size_t length, V** slot,     \
                                              KvError* err) {                                      \
    return P##_Impl::Walk(map, key, length, KSBigKeyMap_ModeFindOrCreate, slot, err);              \
  }                                                                                                \
  extern "C" int P##_FindOrOptionalCreate_GetValueRef(P map, const void* key, size_t length,       \
                                                      int create, V** slot, KvError* err) {        \
    return P##_Impl::Walk(map, key, length,                                                        \
                          create ? KSBigKeyMap_ModeFindOrCreate : KSBigKeyMap_ModeFind, slot,      \
                          err);                                                                    \
  }                                                                                                \
  extern "C" P##Node* P##Node_Leaf_Constructor(KvError* err) {                                     \
    return reinterpret_cast<P##Node*>(P##_Impl::NewLeaf(err));                                     \
  }

// The second map stores pointers. Deleting a map or removing a key frees the nodes, not what such
// a pointer refers to, so that remains with the caller.
KSBIGKEYMAP_DEFINE_INSTANCE(KSBigKeyMapL3ID, uint32_t)
KSBIGKEYMAP_DEFINE_INSTANCE(KSBigKeyMapKvXlib_XID, struct KvXlibXID_struct*)
