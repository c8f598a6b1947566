#include "library_unpacker/library_unpacker.h"
