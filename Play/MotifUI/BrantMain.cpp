// krel-gui: the Motif GUI that records through the proxy and plays recordings back.
#include "Play/MotifUI/Brant.h"

int main(int argc, char** argv, char** envp) {
  kestrel::Brant_Start(argc, argv, envp);
  kestrel::Brant_RunLoop();
}
