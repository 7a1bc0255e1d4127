// Reaches above its layer: the layer check must refuse it.
#include "server/console.h"
