#include "recfile/KvL3Write.h"
#include "recfile/KvL3Read.h"
