// Fuzz target of the recorded-keymap reader: an edited compiled keymap is loaded and
// everything the keyboard image and the key translation ask of it is asked, without
// a display. Whatever the bytes, nothing may read outside the description.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "Play/data/fuzz/FuzzSeed.h"
#include "Play/inputvis/KSKbdVis.h"
#include "Play/inputvis/KSXKB.h"
#include "support/TestSupport.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string seed = krel_test::ReadFile(KREL_XKM_FUZZ_SEED);
  const std::string bytes = playdata_fuzz::Edit(seed, data, size);
  FILE* file = tmpfile();
  if (!file) return 0;
  fwrite(bytes.data(), 1, bytes.size(), file);
  rewind(file);
  Ptr<KSXKB> xkb = KSXKB::LoadFromXkmFile(file);
  fclose(file);
  if (!xkb) return 0;
  for (int k = 0; k < 256; ++k) {
    for (int g = 0; g < 5; ++g)
      for (int l = 0; l < 5; ++l) {
        KeySym sym = xkb->KeySymAt(k, g, l);
        xkb->TranslateKeySym(sym, ShiftMask | LockMask);
        if (k % 16 == 0) xkb->KeysymToModifiers(sym);
      }
    xkb->KeyType(k, 7);
    xkb->KeyName(k);
  }
  xkb->RealModsOfVmods(0xffff);
  Ptr<KSKbdVis> vis = new KSKbdVis();
  vis->LoadKeyboard(xkb);
  for (int group = 0; group < 3; ++group) vis->SetKeysymGroup(group);
  for (int k = -1; k < 300; ++k) vis->SetKeyPressed(k, true);
  for (unsigned i = 0; i < 40; ++i) vis->SetIndicatorOn(i);
  vis->ZoomToMaxWidthHeight_PreserveAspect(500, 150);
  vis->UpdateTransformMatricesIfNecessary();
  return 0;
}
