#include "platform/ui/flex_grid.h"
